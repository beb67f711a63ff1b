/*
 * Keeps the shared SDK pointer in one unlocked file-local variable, null until set.
 */
#include "platform/stand_ins/sdk/PublishingSdk.h"

namespace Platform {

namespace {
PublishingSdk* currentSdk = nullptr;
}

PublishingSdk* PublishingSdk::Current() { return currentSdk; }

void PublishingSdk::SetCurrent(PublishingSdk* sdk) { currentSdk = sdk; }

}  // namespace Platform
