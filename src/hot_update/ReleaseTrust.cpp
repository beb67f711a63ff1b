/*
 * Works out whether an offered release may be adopted, under which keys and above which release
 * number. CheckServerRelease settles the key list in force first, because both the floor and the
 * signature check depend on it, then hands the result to VerifyRelease. PackageFloor parses the
 * kind of text ReadPackageStatement extracts, and RecordOf shapes a verdict into the record whose
 * signers and number a later check weighs. No state is kept between calls.
 */
#include "hot_update/ReleaseTrust.h"

#include "platform/os/zip/ZipReader.h"

namespace Framework::Inner {

std::optional<ReleaseFloor> PackageFloor(const std::optional<std::string>& packageStatement) {
    if (!packageStatement) return std::nullopt;
    auto statement = Platform::Json::FromJson<ReleaseStatement>(*packageStatement);
    // Text that does not parse, another format and a negative number all count as having no
    // statement.
    if (!statement || statement->format != ReleaseStatementFormat || statement->releaseNumber < 0) return std::nullopt;
    return ReleaseFloor{statement->releaseNumber, ContentDigest(*statement)};
}

ReleaseCheck CheckServerRelease(const DeviceReleaseState& device, const std::string& content,
                                const SignedStatement& signedStatement, int64_t now) {
    ReleaseCheck check;
    KeyChainOutcome chain =
        FollowKeyChain(KeyListOfSettings(device.settingsKeys), device.storedKeyList, signedStatement.keyLists, now);
    // On this early return keyListToStore and floor stay unset, so a refused chain gives the
    // caller no list to store.
    if (!chain.refusal.empty()) {
        check.verdict.refusal = ReleaseRefusal::KeyChain;
        check.verdict.reason = chain.refusal;
        return check;
    }
    check.keyListToStore = chain.toStore;

    // The package's floor always holds; the data folder's while the keys
    // that signed its release are trusted.
    ReleaseFloor floor = PackageFloor(device.packageStatement).value_or(ReleaseFloor{});
    if (device.record) {
        int64_t stillTrusted = 0;
        for (const std::string& text : device.record->Signers())
            if (auto key = ReleaseKey::FromBase64(text); key && chain.inForce.Holds(*key)) ++stillTrusted;
        // With a threshold of 2 and signers A and B, a list in force holding only A gives 1, and
        // the record no longer counts.
        if (stillTrusted < chain.inForce.threshold) {
            // Reported only when the floor really falls: package 5 and record 9 give 9, record 4
            // gives nothing.
            if (device.record->releaseNumber > floor.number) check.droppedFloor = device.record->releaseNumber;
        } else if (device.record->releaseNumber > floor.number ||
                   (device.record->releaseNumber == floor.number && floor.contentDigest.empty())) {
            // At equal numbers the record only supplies a digest the package lacks; it never
            // replaces the package's own.
            floor = ReleaseFloor{device.record->releaseNumber, device.record->contentDigest};
        }
    }
    check.floor = floor;
    check.verdict = VerifyRelease(chain.inForce, chain.revoked, content, signedStatement, now, floor);
    return check;
}

std::optional<std::string> ReadPackageStatement(const std::string& packagePath) {
    auto reader = Platform::ZipReader::OpenFile(packagePath);
    if (!reader) return std::nullopt;
    auto index = (*reader)->Find(std::string("assets/") + StatementFileName);
    if (!index) return std::nullopt;
    auto stream = (*reader)->OpenEntry(*index);
    if (!stream) return std::nullopt;
    std::string text;
    uint8_t block[16384];
    for (;;) {
        auto read = (*stream)->Read(block, sizeof block);
        if (!read) return std::nullopt;
        // Zero bytes mean the end, so an empty entry yields empty text, not none.
        if (*read == 0) return text;
        // A statement is small; a package entry past this is no statement.
        if (text.size() + *read > (64u << 20)) return std::nullopt;
        text.append(reinterpret_cast<const char*>(block), *read);
    }
}

AdoptedRelease RecordOf(const ReleaseVerdict& verdict) {
    return AdoptedRelease{verdict.statement.releaseNumber, verdict.key, ContentDigest(verdict.statement), verdict.keys,
                          verdict.keyListVersion};
}

}  // namespace Framework::Inner
