/*
 * Finds the known name that a given name turns into most cheaply, and words the error for an
 * unknown key around it. The message takes its suggestion from the search, which measures the name
 * against the candidates in order and keeps the cheapest so far.
 */
#include "platform/base/NearestName.h"

#include <algorithm>
#include <cctype>

namespace Platform {

namespace {

// In half edits, so that a change of case weighs less than a wrong letter.
int Distance(std::string_view a, std::string_view b) {
    const size_t rows = a.size() + 1;
    const size_t columns = b.size() + 1;
    std::vector<int> d(rows * columns, 0);
    // at(i, j) is the cost of turning the first i letters of a into the first j of b, so the edges
    // cost 2 a letter.
    auto at = [&](size_t i, size_t j) -> int& { return d[i * columns + j]; };
    for (size_t i = 0; i < rows; ++i) at(i, 0) = static_cast<int>(2 * i);
    for (size_t j = 0; j < columns; ++j) at(0, j) = static_cast<int>(2 * j);
    for (size_t i = 1; i < rows; ++i) {
        for (size_t j = 1; j < columns; ++j) {
            char x = a[i - 1];
            char y = b[j - 1];
            int substitution = 2;
            if (x == y)
                substitution = 0;
            else if (std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)))
                substitution = 1;
            int best = std::min({at(i - 1, j) + 2, at(i, j - 1) + 2, at(i - 1, j - 1) + substitution});
            // Swapped neighbours cost 2 instead of the 4 of two substitutions, so "ab" to "ba" is
            // 2; the letters must match in case too.
            if (i > 1 && j > 1 && x == b[j - 2] && a[i - 2] == y) best = std::min(best, at(i - 2, j - 2) + 2);
            at(i, j) = best;
        }
    }
    return at(rows - 1, columns - 1);
}

}  // namespace

std::string NearestName(std::string_view name, const std::vector<std::string_view>& known) {
    std::string nearest;
    int nearestDistance = 0;
    for (std::string_view candidate : known) {
        int distance = Distance(name, candidate);
        // The strict comparison leaves the earlier candidate in place on a tie.
        if (nearest.empty() || distance < nearestDistance) {
            nearest = std::string(candidate);
            nearestDistance = distance;
        }
    }
    return nearest;
}

std::string UnknownKeyMessage(std::string_view name, const std::vector<std::string_view>& known) {
    std::string message = "unknown key " + std::string(name);
    std::string nearest = NearestName(name, known);
    if (!nearest.empty()) message += "; did you mean " + nearest + "?";
    return message;
}

}  // namespace Platform
