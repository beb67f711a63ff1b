/*
 * Plays a publishing SDK inside the process. Asynchronous requests occupy one slot per kind of
 * operation: Begin fills the slot and may post a timer, CompleteByProfile chooses the outcome from
 * the profile, and Finish empties the slot and runs a callback. Tests can end a slot by hand
 * instead. Pages answer through the UI listener. Callbacks in slots use the raw State pointer
 * because the state owns them, while those given to the engine's timers or to the prompt are
 * guarded by lifetime. Other calls update the record or answer directly from the profile.
 */
#include "platform/stand_ins/sdk/LocalPublishingSdk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/Lifetime.h"
#include "platform/base/NearestName.h"
#include "platform/engine/Engine.h"
#include "platform/os/json/JsonDocument.h"

namespace Platform {

namespace {

// The busy probe and IsAnyPending both walk this list, so a kind left out of it would not count as
// pending there.
constexpr OperationKind AllKinds[] = {
    OperationKind::GuidePage,    OperationKind::Initialize,          OperationKind::LoginView,
    OperationKind::RealNameView, OperationKind::AccountCenter,       OperationKind::Logout,
    OperationKind::Payment,      OperationKind::UnconsumedPurchases, OperationKind::RewardedVideo,
    OperationKind::Share,        OperationKind::Attribution,
};

// {"event": NAME, "args": {"key": "text", "duration": 123}}
std::string EventLine(const std::string& eventName, const EventArgs& eventArgs) {
    // Built by hand, so arguments keep the order in which eventArgs yields them; names, keys and
    // texts go through Json::Dump for quoting and escaping.
    std::string line = "{\"event\": " + Json::Dump(Json::Value(eventName)) + ", \"args\": {";
    bool first = true;
    for (const auto& [key, value] : eventArgs) {
        if (!first) line += ", ";
        first = false;
        line += Json::Dump(Json::Value(key)) + ": ";
        if (const auto* number = std::get_if<int64_t>(&value))
            line += std::to_string(*number);
        else
            line += Json::Dump(Json::Value(std::get<std::string>(value)));
    }
    line += "}}";
    return line;
}

AccessToken ToAccessToken(const LocalSdkAccount& account) {
    AccessToken token;
    token.accountId = account.accountId;
    token.sessionToken = account.sessionToken;
    // An absent list leaves linkedAccount at its default, while an empty one produces a linked
    // account holding an empty list.
    if (account.linkedAccounts) {
        LinkedAccount linked;
        linked.accounts.emplace();
        for (const LocalSdkLinkedAccount& entry : *account.linkedAccounts)
            linked.accounts->push_back({static_cast<AccountType>(entry.accountType), entry.id});
        token.linkedAccount = std::move(linked);
    }
    token.lastLoginTimestamp = account.lastLoginTimestamp;
    token.currentNickname = account.currentNickname;
    return token;
}

}  // namespace

// Lives behind a unique_ptr, so its address stays fixed for the lambdas that capture it.
struct LocalPublishingSdk::State {
    // One operation's slot. The generation tells this start from an earlier one of the same kind,
    // whose timer may still be queued.
    struct Pending {
        bool active = false;
        uint64_t generation = 0;
        std::function<void()> succeed;
        std::function<void(const SdkError&)> fail;
    };

    State(Engine& engine, LocalSdkProfile profile, std::string eventsPath)
        : engine(engine), profile(std::move(profile)), eventsPath(std::move(eventsPath)) {}

    Engine& engine;
    LocalSdkProfile profile;
    // When empty, events are kept in memory only.
    std::string eventsPath;
    GuidePrompt guidePrompt;
    UIListener uiListener;
    UnreadMessageListener unreadListener;
    std::function<void(const AttributionData&)> attributionListener;
    std::shared_ptr<RewardedVideoListener> rewardedVideoListener;
    std::string rewardedVideoEntrance;
    std::map<OperationKind, Pending> pending;
    uint64_t nextGeneration = 1;
    // Attempts that ended, in success or failure; CompleteByProfile uses it as the index into
    // initOutcomes.
    size_t initAttemptsEnded = 0;
    bool loggedIn = false;
    LocalSdkRecord record;
    std::vector<std::string> eventLines;
    int busyProbe = -1;
    // Last member: guards every callback handed to the engine or a prompt,
    // which may come back after the stand-in is gone.
    Lifetime lifetime;

    // Starts (or takes over) the pending operation of a kind. A call while
    // one is pending keeps its schedule and replaces its callbacks. The
    // callbacks live in the slot, which the state owns, so they may use the
    // state directly.
    void Begin(OperationKind kind, std::function<void()> succeed, std::function<void(const SdkError&)> fail,
               double delay) {
        Pending& slot = pending[kind];
        bool wasActive = slot.active;
        slot.succeed = std::move(succeed);
        slot.fail = std::move(fail);
        // The first call's timer and generation stay. With a delay of 1 s, a second call at 0.4 s
        // still ends at 1 s, and only its own callbacks run.
        if (wasActive) return;
        slot.active = true;
        slot.generation = nextGeneration++;
        // Without a timer the slot waits for CompletePending, SucceedPending, FailPending or the
        // prompt's answer.
        if (profile.manualCompletion || delay < 0) return;
        uint64_t generation = slot.generation;
        engine.PostDelayed(delay, lifetime.Guarded([this, kind, generation] {
            // A timer can't be withdrawn once posted, so it checks that its own operation is still
            // there. If generation 5 is ended by hand and a new start gets 6, the timer of 5 finds
            // 6 and leaves it alone.
            auto it = pending.find(kind);
            if (it == pending.end() || !it->second.active || it->second.generation != generation) return;
            CompleteByProfile(kind);
        }));
    }

    // The four shares share one pending pair.
    void BeginShare(const std::string& entrance, std::function<void()> succeed,
                    std::function<void(const SdkError&)> fail) {
        record.lastShareEntrance = entrance;
        Begin(OperationKind::Share, std::move(succeed), std::move(fail), profile.callbackDelaySeconds);
    }

    bool IsPending(OperationKind kind) const {
        auto it = pending.find(kind);
        return it != pending.end() && it->second.active;
    }

    // Ends the pending operation; its callbacks leave the slot before they
    // run, so they may start a new operation of the same kind.
    void Finish(OperationKind kind, bool success, const SdkError& error) {
        auto it = pending.find(kind);
        if (it == pending.end() || !it->second.active) return;
        Pending done = std::move(it->second);
        // Moving from the slot leaves its active flag set, so it is reset explicitly; otherwise
        // the callback would still see the operation as pending and Begin would post no new timer.
        it->second = Pending{};
        if (success) {
            // A missing callback is allowed: the operation then ends silently.
            if (done.succeed) done.succeed();
        } else {
            if (done.fail) done.fail(error);
        }
    }

    // The outcome is read from the profile when the operation ends, not when it starts, so changes
    // made through Profile() in between count.
    void CompleteByProfile(OperationKind kind) {
        switch (kind) {
            case OperationKind::Initialize: {
                LocalSdkOutcome outcome;
                // The last outcome repeats once the list is used up: with failure then success,
                // attempts 0, 1 and 2 give failure, success, success. An empty list keeps the
                // default outcome. The counter rises only afterwards, in the callbacks that Finish
                // runs.
                if (!profile.initOutcomes.empty())
                    outcome = profile.initOutcomes[std::min(initAttemptsEnded, profile.initOutcomes.size() - 1)];
                Finish(kind, outcome.success, outcome.error);
                return;
            }
            case OperationKind::LoginView: Finish(kind, profile.loginSucceeds, {}); return;
            case OperationKind::RealNameView: {
                // The profile's message goes out as it is.
                auto it = pending.find(kind);
                if (it == pending.end() || !it->second.active) return;
                // Emptied before the message goes out, so a listener that opens the view again
                // starts a fresh operation. The slot's own callbacks are dropped; they serve
                // SucceedPending and FailPending.
                it->second = Pending{};
                SendUIMessage(profile.realNameMessage);
                return;
            }
            case OperationKind::Logout: Finish(kind, profile.logout.success, profile.logout.error); return;
            case OperationKind::Payment: Finish(kind, profile.payment.success, profile.payment.error); return;
            case OperationKind::UnconsumedPurchases:
                Finish(kind, profile.purchases.success, profile.purchases.error);
                return;
            case OperationKind::RewardedVideo: {
                auto it = pending.find(kind);
                if (it == pending.end() || !it->second.active) return;
                it->second = Pending{};
                // Copied because a listener may call ShowRewardedVideo during the loop, which
                // changes the member; the remaining events must still name this video's entrance.
                std::string entrance = rewardedVideoEntrance;
                for (const std::string& event : profile.rewardedVideoEvents) SendRewardedVideoEvent(event, entrance);
                return;
            }
            case OperationKind::Share: Finish(kind, profile.share.success, profile.share.error); return;
            // The guide page, the account centre and attribution come here: the profile holds no
            // failure for them.
            default: Finish(kind, true, {}); return;
        }
    }

    void SendUIMessage(const std::string& message) {
        UIListener listener = uiListener;  // the listener may replace itself
        if (listener) listener(message);
    }

    void SendRewardedVideoEvent(const std::string& event, const std::string& entrance) {
        // This copy keeps the listener alive if it replaces itself during the call.
        std::shared_ptr<RewardedVideoListener> listener = rewardedVideoListener;
        if (!listener) return;
        // A name outside these five sends nothing.
        if (event == "started")
            listener->onRewardedVideoStarted(entrance, profile.adInfo);
        else if (event == "clicked")
            listener->onRewardedVideoClicked(entrance, profile.adInfo);
        else if (event == "completed")
            listener->onRewardedVideoCompleted(entrance, profile.adInfo);
        else if (event == "closed")
            listener->onRewardedVideoClosed(entrance, profile.adInfo);
        else if (event == "error")
            listener->onRewardedVideoPlaybackError(entrance, -1, "playback error");
    }

    // Sends a message through the UI listener, as the outcome of a page;
    // for the callbacks of a slot.
    std::function<void()> MessageSender(std::string message) {
        // The listener is looked up when the message is sent, so one set after the page opened
        // receives it.
        return [this, message] { SendUIMessage(message); };
    }
};

LocalPublishingSdk::LocalPublishingSdk(Engine& engine, LocalSdkProfile profile, std::string eventsPath)
    : state(std::make_unique<State>(engine, std::move(profile), std::move(eventsPath))) {
    // Removed again by the destructor, so it never outlives the state.
    state->busyProbe = engine.AddBusyProbe([self = state.get()] {
        for (OperationKind kind : AllKinds)
            if (self->IsPending(kind)) return true;
        return false;
    });
}

LocalPublishingSdk::~LocalPublishingSdk() {
    state->engine.RemoveBusyProbe(state->busyProbe);
    // Another SDK may have been made current since, and that one must stay.
    if (PublishingSdk::Current() == this) PublishingSdk::SetCurrent(nullptr);
}

// Checks run in stages, and the first problem ends the parse: syntax, top-level object, unknown
// keys, types, then the values' ranges. The last stage can rely on a fully converted profile.
Result<LocalSdkProfile> LocalPublishingSdk::ParseProfile(std::string_view text) {
    // Every message starts with the line and column it is about.
    Result<Json::Document> document = Json::Document::Parse(text);
    if (!document) {
        const std::string& failure = document.Error();  // "LINE:COLUMN: what"
        // In "3:7: what" the first ": " is at index 3, because the colon inside the position has
        // no space after it. The position is "3:7" and the reason starts at index 5.
        size_t split = failure.find(": ");
        return Fail(failure.substr(0, split) + ": the SDK profile is not a JSON object (" + failure.substr(split + 2) +
                    ")");
    }
    const Json::Value& value = document->Root();
    if (!value.is_object()) return Fail("1:1: the SDK profile is not a JSON object");
    std::vector<std::string_view> names = Json::FieldNames<LocalSdkProfile>();
    // Only top-level keys are compared with the profile's field names here.
    for (const auto& item : value.items()) {
        if (std::find(names.begin(), names.end(), item.key()) == names.end())
            return Fail(document->LineColumn(Json::Document::Member("", item.key())) + ": unknown key \"" + item.key() +
                        "\" in the SDK profile; did you mean " + NearestName(item.key(), names) + "?");
    }
    std::optional<LocalSdkProfile> profile = Json::FromValue<LocalSdkProfile>(value);
    if (!profile) {
        // The first value whose type differs from the profile's own.
        std::vector<std::string> shape = Json::ShapeProblems(*document, Json::ToValue(LocalSdkProfile{}), "");
        // An entry is cut into one leading character, the position and the reason. In "_3:5: text"
        // the ": " is at index 4, so five characters from index 1 give "3:5: ", and the reason
        // starts at index 6. With no entries the position falls back to 1:1.
        std::string where = shape.empty() ? "1:1: " : shape.front().substr(1, shape.front().find(": ") + 1);
        return Fail(where + "a value of the SDK profile has the wrong type" +
                    (shape.empty() ? std::string() : " (" + shape.front().substr(shape.front().find(": ") + 2) + ")"));
    }
    auto at = [&](const char* key) { return document->LineColumn(Json::Document::Member("", key)) + ": "; };
    if (profile->guidePage != "agree" && profile->guidePage != "ask" && profile->guidePage != "never")
        return Fail(at("guidePage") + "\"guidePage\" of the SDK profile must be \"agree\", \"ask\" or \"never\"");
    // Begin takes a negative delay to mean no timer, so such a value would leave operations
    // pending. Zero is allowed.
    if (profile->callbackDelaySeconds < 0)
        return Fail(at("callbackDelaySeconds") + "the delays of the SDK profile must not be negative");
    if (profile->guideDelaySeconds < 0)
        return Fail(at("guideDelaySeconds") + "the delays of the SDK profile must not be negative");
    return std::move(*profile);
}

Result<LocalSdkProfile> LocalPublishingSdk::LoadProfile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return Fail("cannot read the SDK profile " + path, errno);
    std::ostringstream text;
    text << file.rdbuf();
    Result<LocalSdkProfile> result = ParseProfile(text.str());
    // The message already begins with line and column, so a plain ":" gives the form "path:3:7:
    // what".
    if (!result) return Fail(path + ":" + result.Error());
    return result;
}

void LocalPublishingSdk::SetGuidePrompt(GuidePrompt prompt) { state->guidePrompt = std::move(prompt); }

bool LocalPublishingSdk::IsPending(OperationKind kind) const { return state->IsPending(kind); }

bool LocalPublishingSdk::IsAnyPending() const {
    for (OperationKind kind : AllKinds)
        if (state->IsPending(kind)) return true;
    return false;
}

void LocalPublishingSdk::CompletePending(OperationKind kind) {
    // This also works ahead of a timer, which later finds its operation gone and does nothing.
    if (state->IsPending(kind)) state->CompleteByProfile(kind);
}

void LocalPublishingSdk::SucceedPending(OperationKind kind) {
    // A video's slot holds no callbacks, so Finish would end it without a word; the listener's
    // events are sent from here instead.
    if (kind == OperationKind::RewardedVideo) {
        if (!state->IsPending(kind)) return;
        state->pending[kind] = {};
        // This sequence is fixed, whatever the profile's rewardedVideoEvents say.
        for (const char* event : {"started", "completed", "closed"})
            state->SendRewardedVideoEvent(event, state->rewardedVideoEntrance);
        return;
    }
    state->Finish(kind, true, {});
}

void LocalPublishingSdk::FailPending(OperationKind kind, const SdkError& error) {
    // The listener gets the fixed playback error of SendRewardedVideoEvent; the error passed in is
    // used for the other kinds.
    if (kind == OperationKind::RewardedVideo) {
        if (!state->IsPending(kind)) return;
        state->pending[kind] = {};
        state->SendRewardedVideoEvent("error", state->rewardedVideoEntrance);
        return;
    }
    state->Finish(kind, false, error);
}

void LocalPublishingSdk::SendUIMessage(const std::string& message) { state->SendUIMessage(message); }

void LocalPublishingSdk::SendUnreadCounts(const std::map<std::string, int32_t>& counts) {
    // Called through a copy, so the listener may replace itself meanwhile.
    UnreadMessageListener listener = state->unreadListener;
    if (listener) listener(counts);
}

void LocalPublishingSdk::SendRewardedVideoEvent(const std::string& event, const std::string& adEntrance) {
    state->SendRewardedVideoEvent(event, adEntrance);
}

// The live profile, not a copy. Delays are read when an operation starts and outcomes when it
// ends, so a change can still alter the result of a pending operation but not its timing.
LocalSdkProfile& LocalPublishingSdk::Profile() { return state->profile; }

const LocalSdkRecord& LocalPublishingSdk::Record() const { return state->record; }

std::vector<std::string> LocalPublishingSdk::EventLines() const { return state->eventLines; }

void LocalPublishingSdk::SetUIListener(UIListener listener) { state->uiListener = std::move(listener); }

void LocalPublishingSdk::ShowGuidePage() {
    state->record.guidePageShows++;
    const std::string& mode = state->profile.guidePage;
    // The show is counted, but nothing becomes pending and no message follows.
    if (mode == "never") return;
    auto agree = state->MessageSender("GuidAgree");
    if (mode == "ask" && state->guidePrompt) {
        // The page stays pending until the person answers.
        state->Begin(OperationKind::GuidePage, agree, nullptr, -1);
        // The slot is filled before the prompt is called, so a prompt that answers at once finds
        // the operation active. A refusal has no callback and just closes the page.
        state->guidePrompt(state->lifetime.Guarded(
            [self = state.get()](bool agreed) { self->Finish(OperationKind::GuidePage, agreed, {}); }));
        return;
    }
    // "ask" also ends up here when no prompt is set: the page then agrees by itself after the
    // guide delay.
    state->Begin(OperationKind::GuidePage, agree, nullptr, state->profile.guideDelaySeconds);
}

void LocalPublishingSdk::Initialize(std::function<void(const InitResult&)> onSuccess, FailureCallback onFailure) {
    state->record.initializeCalls++;
    State* self = state.get();
    // The counter is raised in the callbacks, not in CompleteByProfile, so attempts ended through
    // SucceedPending or FailPending use up an outcome too.
    state->Begin(
        OperationKind::Initialize,
        [self, onSuccess] {
            self->initAttemptsEnded++;
            if (onSuccess) onSuccess(InitResult{});
        },
        [self, onFailure](const SdkError& error) {
            self->initAttemptsEnded++;
            if (onFailure) onFailure(error);
        },
        state->profile.callbackDelaySeconds);
}

void LocalPublishingSdk::ShowLoginView() {
    state->record.loginViewShows++;
    State* self = state.get();
    state->Begin(
        OperationKind::LoginView,
        [self] {
            // Set before the message, so the listener can already ask for the token. Without an
            // account in the profile the message still goes out, but there is no token.
            self->loggedIn = self->profile.account.has_value();
            self->SendUIMessage("LoginSuccess");
        },
        [self](const SdkError&) { self->SendUIMessage("Error"); }, state->profile.callbackDelaySeconds);
}

std::optional<AccessToken> LocalPublishingSdk::CurrentAccessToken() {
    // The account is checked again because the profile can change after the login.
    if (!state->loggedIn || !state->profile.account) return std::nullopt;
    return ToAccessToken(*state->profile.account);
}

void LocalPublishingSdk::ShowRealNameView() {
    state->record.realNameViewShows++;
    // These two messages are for SucceedPending and FailPending; completion by the profile sends
    // realNameMessage instead.
    state->Begin(
        OperationKind::RealNameView, state->MessageSender("AddictionNormal"),
        [send = state->MessageSender("Addiction")](const SdkError&) { send(); }, state->profile.callbackDelaySeconds);
}

void LocalPublishingSdk::ShowAccountCenter() {
    state->record.accountCenterShows++;
    auto logout = [self = state.get()] {
        self->loggedIn = false;
        self->SendUIMessage("Logout");
    };
    // Without a logout in the profile the centre just stays open.
    state->Begin(OperationKind::AccountCenter, logout, nullptr,
                 state->profile.accountCenterLogout ? state->profile.callbackDelaySeconds : -1);
    // With a negative delay no timer would ever end this slot, and the busy probe would keep
    // reporting it. It is emptied at once, except under manual completion, where a test can still
    // end it with a logout.
    if (!state->profile.accountCenterLogout && !state->profile.manualCompletion)
        state->pending[OperationKind::AccountCenter] = {};
}

void LocalPublishingSdk::Logout(std::function<void(const std::string&)> onSuccess, FailureCallback onFailure) {
    state->Begin(
        OperationKind::Logout,
        [self = state.get(), onSuccess] {
            // Only a successful logout clears the login; after a failure the token stays
            // available.
            self->loggedIn = false;
            if (onSuccess) onSuccess(self->profile.logoutMessage);
        },
        std::move(onFailure), state->profile.callbackDelaySeconds);
}

void LocalPublishingSdk::ShowDeleteAccountView(std::function<void()>) { state->record.deleteAccountViewShows++; }

void LocalPublishingSdk::SetUnreadMessageListener(UnreadMessageListener listener) {
    state->unreadListener = std::move(listener);
    // Unread counts use no slot, so IsAnyPending doesn't see them. Under manual completion they
    // arrive only through SendUnreadCounts.
    if (state->profile.unreadCounts.empty() || state->profile.manualCompletion) return;
    std::map<std::string, int32_t> counts;
    // The counts are fixed now, before the delay; when a name occurs twice, the later count wins.
    for (const LocalSdkCount& count : state->profile.unreadCounts) counts[count.name] = count.count;
    state->engine.PostDelayed(state->profile.callbackDelaySeconds,
                              state->lifetime.Guarded([self = state.get(), counts] {
                                  // Looked up when the timer fires, so a listener set in the
                                  // meantime gets the counts, and none are sent once it was
                                  // cleared.
                                  UnreadMessageListener current = self->unreadListener;
                                  if (current) current(counts);
                              }));
}

void LocalPublishingSdk::OpenCustomerService() { state->record.customerServiceOpens++; }

bool LocalPublishingSdk::OpenChatGroup() { return state->profile.chatGroupAnswer; }

void LocalPublishingSdk::LogCustomEvent(const std::string& eventName, const EventArgs& eventArgs) {
    std::string line = EventLine(eventName, eventArgs);
    // Kept without the line break, which is added for the file only.
    state->eventLines.push_back(line);
    if (state->eventsPath.empty()) return;
    // Opened and closed for each event, so written lines don't wait in an open buffer. If the file
    // can't be opened, the line remains in memory.
    if (std::FILE* file = std::fopen(state->eventsPath.c_str(), "ab")) {
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

void LocalPublishingSdk::LogPlayerInfo(const std::string& characterName, const std::string& characterId, int32_t level,
                                       const std::string& serverName, const std::string& serverId,
                                       const std::map<std::string, std::string>& extraData) {
    state->record.lastPlayerInfo =
        LocalSdkRecord::PlayerInfo{characterName, characterId, level, serverName, serverId, extraData};
}

void LocalPublishingSdk::SetAttributionDataListener(std::function<void(const AttributionData&)> listener) {
    state->attributionListener = std::move(listener);
    // Setting the listener is what starts the operation. Setting another while it is pending keeps
    // the timer, and the new listener gets the data.
    state->Begin(
        OperationKind::Attribution,
        [self = state.get()] {
            AttributionData data;
            for (const LocalSdkValue& value : self->profile.attribution) {
                // A number takes precedence over the text when an entry has both. Entries keep the
                // profile's order, and repeated keys are all passed on.
                if (value.number)
                    data.emplace_back(value.key, EventValue(*value.number));
                else
                    data.emplace_back(value.key, EventValue(value.text));
            }
            auto current = self->attributionListener;
            if (current) current(data);
        },
        nullptr, state->profile.callbackDelaySeconds);
}

void LocalPublishingSdk::StartAttribution(bool value) { state->record.attributionStarted = value; }

std::string LocalPublishingSdk::PlayerId() { return state->profile.playerId; }
std::string LocalPublishingSdk::GameId() { return state->profile.gameId; }
std::string LocalPublishingSdk::PackageVersionCode() { return state->profile.packageVersionCode; }
std::string LocalPublishingSdk::Channel() { return state->profile.channel; }

void LocalPublishingSdk::StartPayment(const PaymentRequest& request,
                                      std::function<void(const PaymentInfo&)> onProcessing,
                                      std::function<void(const PaymentInfo&, const SdkError&)> onFailure) {
    state->record.lastPayment = request;
    // Filled in now and copied into both callbacks, so they describe the order as it was
    // requested, even if the profile's order id changes before the payment ends.
    PaymentInfo info;
    info.itemId = request.itemId;
    info.cpOrderId = request.cpOrderId;
    info.sdkOrderId = state->profile.paymentSdkOrderId;
    info.currency = "CNY";
    info.characterName = request.characterName;
    info.characterId = request.characterId;
    info.serverName = request.serverName;
    info.serverId = request.serverId;
    info.level = request.level;
    info.cpExtraData = request.cpExtraData.value_or("");
    // A second payment while one is pending takes over the slot, callbacks and order details
    // included; the first order then gets no answer.
    state->Begin(
        OperationKind::Payment,
        [info, onProcessing] {
            if (onProcessing) onProcessing(info);
        },
        [info, onFailure](const SdkError& error) {
            if (onFailure) onFailure(info, error);
        },
        state->profile.callbackDelaySeconds);
}

void LocalPublishingSdk::FetchUnconsumedPurchases(std::function<void(const std::vector<PurchasedItem>&)> onSuccess,
                                                  FailureCallback onFailure) {
    state->Begin(
        OperationKind::UnconsumedPurchases,
        [self = state.get(), onSuccess] {
            // The list stays in the profile, so a later fetch returns the same items again.
            if (onSuccess) onSuccess(self->profile.purchasedItems);
        },
        std::move(onFailure), state->profile.callbackDelaySeconds);
}

void LocalPublishingSdk::SetRewardedVideoListener(std::shared_ptr<RewardedVideoListener> listener) {
    state->rewardedVideoListener = std::move(listener);
}

bool LocalPublishingSdk::HasRewardedVideo(const std::string& adEntrance) {
    state->record.rewardedVideoQueries.push_back(adEntrance);
    return state->profile.rewardedVideoReady;
}

void LocalPublishingSdk::ShowRewardedVideo(const std::string& adEntrance) {
    state->record.rewardedVideoShows.push_back(adEntrance);
    // Replaced even while a video is pending, so that video's events then report the newer
    // entrance.
    state->rewardedVideoEntrance = adEntrance;
    // The result goes to the rewarded video listener, hence no callbacks. rewardedVideoReady is
    // not consulted here.
    state->Begin(OperationKind::RewardedVideo, nullptr, nullptr, state->profile.callbackDelaySeconds);
}

void LocalPublishingSdk::ShareToWeChat(const std::string& shareEntrance, const WeChatShareRequest& request,
                                       std::function<void()> onSuccess, FailureCallback onFailure) {
    // Each target has its own record field, but all share one slot. A WeChat share followed by a
    // QQ share within the delay leaves both requests recorded, while only the QQ callbacks run.
    state->record.lastWeChatShare = request;
    state->BeginShare(shareEntrance, std::move(onSuccess), std::move(onFailure));
}

void LocalPublishingSdk::ShareToQQ(const std::string& shareEntrance, const QQShareRequest& request,
                                   std::function<void()> onSuccess, FailureCallback onFailure) {
    state->record.lastQQShare = request;
    state->BeginShare(shareEntrance, std::move(onSuccess), std::move(onFailure));
}

void LocalPublishingSdk::ShareToWeibo(const std::string& shareEntrance, const WeiboShareRequest& request,
                                      std::function<void()> onSuccess, FailureCallback onFailure) {
    state->record.lastWeiboShare = request;
    state->BeginShare(shareEntrance, std::move(onSuccess), std::move(onFailure));
}

void LocalPublishingSdk::ShareToXiaohongshu(const std::string& shareEntrance, const XhsShareRequest& request,
                                            std::function<void()> onSuccess, FailureCallback onFailure) {
    state->record.lastXhsShare = request;
    state->BeginShare(shareEntrance, std::move(onSuccess), std::move(onFailure));
}

// Answers at once from the profile and leaves nothing in the record.
bool LocalPublishingSdk::OpenRating() { return state->profile.ratingAnswer; }

}  // namespace Platform
