#include "document/document.h"

// Strict UTF-8 as the Unicode standard defines it (Table 3-7): the second
// byte's range depends on the lead byte, which rules out overlong forms,
// surrogates and code points above U+10FFFF in one place.
bool utf8_is_valid(const char* text) noexcept {
    if (text == nullptr) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        unsigned trailing = 0;
        unsigned second_low = 0x80;
        unsigned second_high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trailing = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trailing = 2;
            if (lead == 0xE0) second_low = 0xA0;   // overlong below U+0800
            if (lead == 0xED) second_high = 0x9F;  // surrogates U+D800..U+DFFF
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trailing = 3;
            if (lead == 0xF0) second_low = 0x90;   // overlong below U+10000
            if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
        } else {
            return false;  // stray continuation byte, C0/C1 overlong lead, or F5..FF
        }
        ++p;
        for (unsigned i = 0; i < trailing; ++i, ++p) {
            const unsigned low = i == 0 ? second_low : 0x80;
            const unsigned high = i == 0 ? second_high : 0xBF;
            // The terminating NUL fails this test, so a truncated sequence is caught here.
            if (*p < low || *p > high) return false;
        }
    }
    return true;
}
