/*
 * Folds full-width characters by scanning the UTF-8 bytes once, replacing matching three-byte
 * sequences with one ASCII byte and copying other bytes unchanged, so the result is never longer
 * than the input.
 */
#include "SearchKeywordRule.h"

namespace rules {
std::string foldFullWidth(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        // Both folded forms are three bytes: EF BC 81..EF BD 9E, and E3 80 80.
        if (i + 2 < utf8.size()) {
            const unsigned char a = static_cast<unsigned char>(utf8[i]);
            const unsigned char b = static_cast<unsigned char>(utf8[i + 1]);
            const unsigned char c = static_cast<unsigned char>(utf8[i + 2]);
            if (a == 0xe3 && b == 0x80 && c == 0x80) {
                out += ' ';
                i += 3;
                continue;
            }
            if (a == 0xef && (b == 0xbc || b == 0xbd) && (c & 0xc0) == 0x80) {
                // "Ａ" is EF BC A1: 0xf000 | 0xf00 | 0x21 gives U+FF21, and 0xff21 - 0xff01 + 0x21
                // is 0x41, "A".
                const unsigned codePoint = 0xf000u | ((b & 0x3fu) << 6) | (c & 0x3fu);
                if (codePoint >= 0xff01 && codePoint <= 0xff5e) {
                    out += char(codePoint - 0xff01 + 0x21);
                    i += 3;
                    continue;
                }
            }
        }
        // Copying a single byte is enough: in valid UTF-8 the rest of a character are continuation
        // bytes, which cannot match 0xe3 or 0xef.
        out += utf8[i++];
    }
    return out;
}
} // namespace rules
