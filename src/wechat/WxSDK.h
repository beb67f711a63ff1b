#pragma once

#include "wechat/Singleton.h"

// The game code's handle on the WeChat mini-game bridge. This build has no
// bridge, so it has no operations: a scene singleton reached through
// Instance() and nothing more.
class WxSDK : public Singleton<WxSDK> {
public:
    WxSDK() = default;
};

// Placeholders the game code refers to; no operations in this build.
class WxTools {
public:
    WxTools() = default;
};

class WxAudio {
public:
    WxAudio() = default;
};
