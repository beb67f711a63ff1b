/*
 * Small float aggregates with defaults, compared member by member without tolerance, so results
 * rounded differently along the way count as unequal.
 */
#pragma once

namespace Platform {

struct Vector2 {
    float x = 0, y = 0;
    bool operator==(const Vector2&) const = default;
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    static Vector3 One() { return {1, 1, 1}; }
    bool operator==(const Vector3&) const = default;
};

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    bool operator==(const Color&) const = default;
};

}  // namespace Platform
