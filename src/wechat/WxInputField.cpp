/*
 * Looks up the sibling input widget once, as the component awakes.
 */
#include "wechat/WxInputField.h"

#include "platform/engine/GameObject.h"

void WxInputField::Awake() { input = gameObject().GetComponent<Platform::InputField>(); }
