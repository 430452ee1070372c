/*
 * Builds one-line JSON by string concatenation. JsonQuote turns any byte string into a valid
 * string literal. JsonObject and JsonArray each keep their members as already rendered text joined
 * by commas, and add braces or brackets only when Str is called. A nested object or array goes in
 * through Raw as its Str text at that moment, so later changes to it do not reach the parent.
 */
#include "device/json_writer.h"

#include <cstdio>

#include "settings/text_decode.h"

namespace device {

namespace {

void AppendEscape(std::string& out, unsigned value) {
    char escape[7];
    std::snprintf(escape, sizeof escape, "\\u%04X", value);
    out += escape;
}

}  // namespace

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    // The index moves inside the body: by the whole sequence for valid UTF-8 (the continue skips
    // the shared step), otherwise by one byte.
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
            const std::size_t length = settings::Utf8SequenceLength(text, at);
            if (length == 0) {
                AppendEscape(out, c);
            } else {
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
    // Commas go only between members, so the first member starts the string without one.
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

// Both sides are checked so that merging an empty object adds no stray comma; members are appended
// as text, so a key present in both appears twice.
JsonObject& JsonObject::Members(const JsonObject& other) {
    if (!members_.empty() && !other.members_.empty()) members_ += ',';
    members_ += other.members_;
    return *this;
}

// The same comma rule as JsonObject::Raw, for items.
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

}  // namespace device
