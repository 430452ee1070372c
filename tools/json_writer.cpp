/*
 * Builds JSON text by string concatenation. JsonQuote turns any byte string into a quoted JSON
 * string, while JsonObject and JsonArray collect members or items already rendered as JSON and add
 * the separators. Invalid UTF-8 bytes are escaped one by one, so the output is valid UTF-8
 * whatever the input.
 */
#include "tools/json_writer.h"

#include <cstdio>

namespace tools {

namespace {

// Length of the valid UTF-8 sequence that starts at `at`, 0 when there is none
// (stray continuation byte, truncated, overlong, surrogate or above U+10FFFF).
std::size_t Utf8Length(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    std::uint32_t code;
    if (lead < 0x80) return 1;
    // C0 and C1 would always give an overlong two-byte form, and F5 and above a value beyond
    // U+10FFFF, so they fall to the final branch as invalid.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > s.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to 0xD800,
    // a surrogate. Both give 0.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

void AppendEscape(std::string& out, unsigned value) {
    // Seven characters hold the backslash, the u, four hex digits and the terminating NUL; each
    // value passed here is below 0x100.
    char escape[7];
    std::snprintf(escape, sizeof escape, "\\u%04X", value);
    out += escape;
}

}  // namespace

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, c);
        } else if (c >= 0x80) {
            const std::size_t length = Utf8Length(text, at);
            if (length == 0) {
                AppendEscape(out, c);
            } else {
                // A valid sequence is copied whole and skipped past, bypassing the single-byte
                // step.
                out.append(text.substr(at, length));
                at += length;
                continue;
            }
        } else {
            out += static_cast<char>(c);
        }
        ++at;
    }
    out += '"';
    return out;
}

JsonObject& JsonObject::Raw(std::string_view key, const std::string& json) {
    // The comma goes before every member but the first. `json` is inserted as it is, so it must
    // already be valid JSON.
    if (!members_.empty()) members_ += ',';
    members_ += JsonQuote(key);
    members_ += ':';
    members_ += json;
    return *this;
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view value) { return Raw(key, JsonQuote(value)); }
JsonObject& JsonObject::Flag(std::string_view key, bool value) { return Raw(key, value ? "true" : "false"); }
JsonObject& JsonObject::Null(std::string_view key) { return Raw(key, "null"); }
JsonObject& JsonObject::Object(std::string_view key, const JsonObject& value) { return Raw(key, value.Str()); }
JsonObject& JsonObject::Array(std::string_view key, const JsonArray& value) { return Raw(key, value.Str()); }

JsonObject& JsonObject::Members(const JsonObject& other) {
    // Merging an empty object adds nothing, and the comma is only written when both sides already
    // hold members.
    if (!members_.empty() && !other.members_.empty()) members_ += ',';
    members_ += other.members_;
    return *this;
}

void JsonArray::Append(const std::string& json) {
    if (!items_.empty()) items_ += ',';
    items_ += json;
}

JsonArray& JsonArray::Push(const JsonObject& value) {
    Append(value.Str());
    return *this;
}

JsonArray& JsonArray::Push(std::string_view text) {
    Append(JsonQuote(text));
    return *this;
}

}  // namespace tools
