/*
 * Turns the widgets of the loaded scenes into a flat list to paint, and finds the button under a
 * click. Both start from InDrawingOrder, so what is painted last is also what is asked first for a
 * click. Build walks that order forwards, places each image or text with the layout and leaves out
 * what would show nothing. ButtonAt walks it backwards and stops at the first widget that takes
 * the click. Nothing is kept between calls, so each call sees the scene as it stands.
 */
#include "platform/engine/ui/UiDisplayList.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/Engine.h"

namespace Platform {
namespace {

float GroupAlpha(const GameObject& object) {
    float alpha = 1;
    for (const GameObject* at = &object; at; at = at->parent())
        if (const CanvasGroup* group = at->GetComponent<CanvasGroup>()) alpha *= group->alpha;
    return alpha;
}

// The nearest canvas at or above the object decides, so a canvas nested in another overrides the
// outer one's order.
int SortingOrder(const GameObject& object) {
    for (const GameObject* at = &object; at; at = at->parent())
        if (const Canvas* canvas = at->GetComponent<Canvas>()) return canvas->sortingOrder;
    return 0;
}

// An item of the kind at the object's place, in the colour faded by the
// object's groups.
UiDrawItem PlacedItem(UiDrawItem::Kind kind, const GameObject& object, const UiPlacement& where, Color color) {
    UiDrawItem item;
    item.kind = kind;
    item.rect = where.rect;
    item.color = color;
    item.color.a *= GroupAlpha(object);
    return item;
}

bool Contains(const Rect& rect, float x, float y) {
    // The right and top edges are left out, so of two boxes that share an edge one takes the
    // click, and a box without width or height takes none.
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// Components in drawing order, each with its sorting order.
struct Placed {
    Component* component;
    int order;
};

std::vector<Placed> InDrawingOrder(const Engine& engine) {
    std::vector<Placed> all;
    for (Component* component : engine.FindObjectsOfType<Component>()) {
        if (!dynamic_cast<Image*>(component) && !dynamic_cast<Text*>(component) && !dynamic_cast<Button*>(component))
            continue;
        all.push_back({component, SortingOrder(component->gameObject())});
    }
    // The sort has to be stable: widgets of equal order must stay in the order the engine found
    // them, or children could slip behind their parents.
    std::stable_sort(all.begin(), all.end(), [](const Placed& a, const Placed& b) { return a.order < b.order; });
    return all;
}

}  // namespace

std::vector<UiDrawItem> UiDisplayList::Build(const Engine& engine, const UiLayout& layout) {
    std::vector<UiDrawItem> items;
    for (const Placed& placed : InDrawingOrder(engine)) {
        const GameObject& object = placed.component->gameObject();
        if (auto* image = dynamic_cast<Image*>(placed.component)) {
            UiPlacement where = layout.Place(object);
            UiDrawItem item = PlacedItem(UiDrawItem::Kind::Picture, object, where, image->color);
            // A NaN would pass through clamp and also through the <= 0 test below, so a fill that
            // is not finite counts as empty.
            item.fill = std::isfinite(image->fillAmount) ? std::clamp(image->fillAmount, 0.0f, 1.0f) : 0.0f;
            item.radius = image->cornerRadius * std::min(where.scaleX, where.scaleY);
            item.sprite = image->sprite.get();
            if (item.color.a <= 0 || item.fill <= 0 || item.rect.width <= 0 || item.rect.height <= 0) continue;
            items.push_back(std::move(item));
        } else if (auto* text = dynamic_cast<Text*>(placed.component)) {
            if (text->text.empty()) continue;
            UiPlacement where = layout.Place(object);
            UiDrawItem item = PlacedItem(UiDrawItem::Kind::Label, object, where, text->color);
            item.text = text->text;
            item.pixelSize = static_cast<int>(std::lround(text->fontSize * std::min(where.scaleX, where.scaleY)));
            item.alignment = text->alignment;
            if (item.color.a <= 0 || item.pixelSize <= 0) continue;
            items.push_back(std::move(item));
        }
    }
    return items;
}

Button* UiDisplayList::ButtonAt(const Engine& engine, const UiLayout& layout, float x, float y) {
    auto all = InDrawingOrder(engine);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        Component* component = it->component;
        auto* image = dynamic_cast<Image*>(component);
        auto* button = dynamic_cast<Button*>(component);
        if (!button && !(image && image->raycastTarget)) continue;
        const GameObject& object = component->gameObject();
        // The group's alpha is tested here but not the image's own: an image with a fully
        // transparent colour is not painted, yet still takes clicks.
        if (GroupAlpha(object) <= 0 || !Contains(layout.Place(object).rect, x, y)) continue;
        for (const GameObject* at = &object; at; at = at->parent())
            if (Button* owner = at->GetComponent<Button>()) return owner;
        // The topmost widget is in no button, so it swallows the click and nothing below it is
        // tried.
        return nullptr;
    }
    return nullptr;
}

}  // namespace Platform
