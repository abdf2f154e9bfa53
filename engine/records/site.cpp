/*
 * Turns text into a fixed four-character site identifier with a flag for unnamed sites, and
 * compares identifiers by their characters alone.
 */
#include "records/site.h"

#include <cstring>

namespace {

bool IdentifierChar(unsigned char c)
{
    // Printable ASCII without the blank; the comma separates fields.
    return c > 0x20 && c < 0x7f && c != ',';
}

} // namespace

void SiteId::Assign(const char* text)
{
    std::memcpy(chars, "????", 5);
    unnamed = 1;
    if (text == nullptr) return;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\0') return;
        if (!IdentifierChar(c)) {
            unnamed = 0;
            return;
        }
        chars[i] = static_cast<char>(c);
        if (i == 0 && c != '?') unnamed = 0;
    }
}

bool SiteId::SameChars(const SiteId& other) const { return std::memcmp(chars, other.chars, 4) == 0; }
