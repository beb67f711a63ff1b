/*
 * Builds share requests for several social apps from the game's texts and image and hands them to
 * the current PublishingSdk, which reports back through the success and failure functions. The
 * share methods follow one path: fetch the SDK, return without any callback if there is none, fill
 * the app's request type, send it. Both WeChat methods meet in ShareToWeChat and differ in the
 * scene, while Weibo first turns its image file into Base64. Failures pass through
 * ClientMessageTo, which reduces the SDK's error to one text. Opening the rating page and
 * collecting garbage are small calls beside these.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/engine/runtime/GarbageCollector.h"
#include "platform/os/fs/FileSystem.h"
#include "sdk_adapter/GlobalSDKAdapter.h"

using Platform::Log;
using Platform::PublishingSdk;
using Platform::ValueName;

namespace {

// The SDK's failure reaches the game as the error's client message.
Platform::PublishingSdk::FailureCallback ClientMessageTo(std::function<void(const std::string&)> failCallback) {
    // The function is captured by value because the returned callback outlives this call. An empty
    // failCallback is accepted and makes failures silent.
    return [failCallback](const Platform::SdkError& error) {
        if (failCallback) failCallback(error.clientMessage);
    };
}

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64(const std::vector<char>& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three bytes, each giving four characters: 3 bytes need 4, while
    // 4 or 5 bytes need 8. Empty input reserves nothing and returns the empty text.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, because size() is unsigned and the
    // subtraction would wrap round for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Packs three bytes into 24 bits, then cuts them into four 6-bit indexes: "Man" becomes
        // "TWFu". The cast to uint8_t matters where char is signed, since a byte such as 0xFF
        // would otherwise widen to all ones and overwrite its neighbours' bits.
        uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                     uint32_t(uint8_t(bytes[i + 2]));
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One or two bytes can be left over. The missing ones count as zero bits and "=" fills the
    // group to four characters: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (size_t rest = bytes.size() - i) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The image text of a Weibo share: the file's bytes in Base64; the empty
// text when there is no file; the path itself, with the error on standard
// output, when the file cannot be read.
std::string WeiboImageText(const std::string& image) {
    if (!Platform::FileSystem::FileExists(image)) return {};
    // Binary mode keeps the bytes unchanged on platforms that translate line endings in text mode.
    std::FILE* file = std::fopen(image.c_str(), "rb");
    if (!file) {
        std::printf("cannot open %s: %s\n", image.c_str(), std::strerror(errno));
        std::fflush(stdout);
        return image;
    }
    std::vector<char> bytes;
    // The file is gathered in pieces of up to 64 KiB. One of 150000 bytes arrives as 65536, 65536
    // and 18928, and then a read of 0 ends the loop.
    char buffer[64 * 1024];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
    // apart. errno is saved before fclose, which may change it.
    int readError = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (readError) {
        std::printf("cannot read %s: %s\n", image.c_str(), std::strerror(readError));
        std::fflush(stdout);
        return image;
    }
    return Base64(bytes);
}

// Shared by the session and timeline methods, with scene as the one difference. The thumbnail
// travels as the base64 text in thumbData, and the picture as a path in the media object.
void ShareToWeChat(const std::string& shareEntrance, const std::string& base64, const std::string& title,
                   const std::string& description, std::function<void()> successCallback,
                   std::function<void(const std::string&)> failCallback, const std::string& imgurl,
                   Platform::ShareScene scene) {
    PublishingSdk* sdk = PublishingSdk::Current();
    if (!sdk) return;
    Platform::WeChatMediaObject media;
    media.imagePath = imgurl;
    Platform::WeChatShareRequest request;
    request.campaignType = Platform::CampaignType::share;
    request.title = title;
    request.description = description;
    request.thumbData = base64;
    request.scene = scene;
    request.mediaType = Platform::MediaType::Image;
    request.mediaObject = media;
    // The callbacks are moved because this is their last use; they must not be touched after this
    // line.
    sdk->ShareToWeChat(shareEntrance, request, std::move(successCallback), ClientMessageTo(std::move(failCallback)));
}

}  // namespace

void GlobalSDKAdapter::ProcessXHSShare(const std::string& shareEntrance, const std::string& title,
                                       const std::string& description, const std::string& image,
                                       std::function<void()> successCallback,
                                       std::function<void(const std::string&)> failCallback) {
    PublishingSdk* sdk = PublishingSdk::Current();
    if (!sdk) return;
    Platform::XhsShareRequest request;
    request.campaignType = Platform::CampaignType::share;
    request.title = title;
    request.description = description;
    request.scene = Platform::ShareScene::xhs;
    request.mediaType = Platform::MediaType::Image;
    request.image = image;
    Log::Info(Platform::Format("分享小红书数据：{0}; {1}; {2}; {3}", request.description, request.image,
                               std::string(ValueName(request.campaignType)), std::string(ValueName(request.scene))));
    // The success function goes to the SDK as it came, without a wrapper, whereas the failure
    // function is adapted to take the SDK's error.
    sdk->ShareToXiaohongshu(shareEntrance, request, std::move(successCallback),
                            ClientMessageTo(std::move(failCallback)));
}

void GlobalSDKAdapter::ProcessWechatShare(const std::string& shareEntrance, const std::string& base64,
                                          const std::string& title, const std::string& description,
                                          std::function<void()> successCallback,
                                          std::function<void(const std::string&)> failCallback,
                                          const std::string& imgurl) {
    // Apart from the scene, this must stay in step with ProcessWechatTimeLineShare. Title and
    // description are neighbours of the same type, so their order needs care.
    ShareToWeChat(shareEntrance, base64, title, description, std::move(successCallback), std::move(failCallback),
                  imgurl, Platform::ShareScene::Session);
}

void GlobalSDKAdapter::ProcessWechatTimeLineShare(const std::string& shareEntrance, const std::string& base64,
                                                  const std::string& title, const std::string& description,
                                                  std::function<void()> successCallback,
                                                  std::function<void(const std::string&)> failCallback,
                                                  const std::string& imgurl) {
    ShareToWeChat(shareEntrance, base64, title, description, std::move(successCallback), std::move(failCallback),
                  imgurl, Platform::ShareScene::Timeline);
}

void GlobalSDKAdapter::ProcessQQShare(const std::string& shareEntrance, const std::string& title,
                                      const std::string& description, const std::string& image,
                                      std::function<void()> successCallback,
                                      std::function<void(const std::string&)> failCallback) {
    PublishingSdk* sdk = PublishingSdk::Current();
    if (!sdk) return;
    Platform::QQShareRequest request;
    request.campaignType = Platform::CampaignType::share;
    request.title = title;
    request.description = description;
    request.targetUrl = "";
    request.scene = Platform::ShareScene::Session;
    request.mediaType = Platform::MediaType::Image;
    request.image = image;
    Log::Info(Platform::Format("分享QQ数据：{0}; {1}; {2}; {3}", request.description, request.image,
                               std::string(ValueName(request.campaignType)), std::string(ValueName(request.scene))));
    sdk->ShareToQQ(shareEntrance, request, std::move(successCallback), ClientMessageTo(std::move(failCallback)));
}

void GlobalSDKAdapter::ProcessWeiboShare(const std::string& shareEntrance, const std::string& description,
                                         const std::string& image, std::function<void()> successCallback,
                                         std::function<void(const std::string&)> failCallback) {
    PublishingSdk* sdk = PublishingSdk::Current();
    if (!sdk) return;
    Platform::WeiboShareRequest request;
    request.campaignType = Platform::CampaignType::share;
    request.description = description;
    request.scene = Platform::ShareScene::superGroup;
    request.mediaType = Platform::MediaType::Image;
    // Unlike the Xiaohongshu and QQ requests, which carry the image argument as given, this one
    // carries the file's content. The file is read in full on the calling thread before the share
    // is sent.
    request.image = WeiboImageText(image);
    Log::Info(Platform::Format("分享微博数据：{0}; {1}; {2}; {3}", request.description, request.image,
                               std::string(ValueName(request.campaignType)), std::string(ValueName(request.scene))));
    sdk->ShareToWeibo(shareEntrance, request, std::move(successCallback), ClientMessageTo(std::move(failCallback)));
}

void GlobalSDKAdapter::OpenRate(std::function<void()> successCallback, std::function<void()> failCallback) {
    PublishingSdk* sdk = PublishingSdk::Current();
    if (!sdk) return;
    // OpenRating answers through its return value, so one of the two functions, if set, has
    // already run when this method returns.
    if (sdk->OpenRating()) {
        if (successCallback) successCallback();
    } else if (failCallback) {
        failCallback();
    }
}

void GlobalSDKAdapter::TriggerGC() { Platform::GarbageCollector::Collect(); }
