#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/base/Math.h"

namespace Platform {

// An image widget: a colour (its alpha fades the picture) and a fill amount
// from 0 (empty) to 1 (full), as a progress bar uses it.
class Image : public Component {
public:
    Color color;
    float fillAmount = 1;
};

// A text label.
class Text : public Component {
public:
    std::string text;
};

// A button. Click() is what a tap does: every listener runs, in the order
// they were added. A listener added during a click runs from the next click.
class Button : public Component {
public:
    void AddListener(std::function<void()> listener) { listeners.push_back(std::move(listener)); }
    void RemoveAllListeners() { listeners.clear(); }
    size_t ListenerCount() const { return listeners.size(); }
    // Only an active button reacts; returns whether it did.
    bool Click();

private:
    std::vector<std::function<void()>> listeners;
};

// A text input widget: the text typed into it so far.
class InputField : public Component {
public:
    std::string text;
};

// One opacity for a whole subtree.
class CanvasGroup : public Component {
public:
    float alpha = 1;
};

}  // namespace Platform
