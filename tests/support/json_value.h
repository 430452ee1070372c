// A small strict JSON reader for tests that check what a program prints for
// scripts: every value kept, members in their order, trailing text refused.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// A parsed value where only the fields for `type` mean anything: `flag` for kBool, `number` for
// kNumber, `text` for kString, `items` for kArray and `members` for kObject. Members keep the
// order they had in the text, and a repeated key is kept each time it appears.
struct JsonValue {
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = Type::kNull;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    JsonValue() = default;
    JsonValue(const JsonValue&) = default;
    JsonValue(JsonValue&&) = default;
    JsonValue& operator=(const JsonValue&) = default;
    JsonValue& operator=(JsonValue&&) = default;
    ~JsonValue();

    // Linear scan over `members`, so it costs one string compare per member.
    bool Has(std::string_view key) const {
        for (const auto& m : members)
            if (m.first == key) return true;
        return false;
    }
    // A missing member or item reads as null.
    const JsonValue& operator[](std::string_view key) const {
        // Returns the first member with `key`; a later duplicate can only be reached through
        // `members`. Because a miss returns the shared null, a chain such as v["a"]["b"][0] never
        // throws and just ends at null.
        for (const auto& m : members)
            if (m.first == key) return m.second;
        return Null();
    }
    const JsonValue& operator[](std::size_t i) const { return i < items.size() ? items[i] : Null(); }
    // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    long long Int() const { return static_cast<long long>(number); }

private:
    // A function-local static, so the reference that operator[] returns on a miss stays valid
    // after any JsonValue is gone.
    static const JsonValue& Null() {
        static const JsonValue none;
        return none;
    }
};

// Out of the class: a destructor defined inside it would make clang
// instantiate the member pairs while JsonValue is still incomplete.
inline JsonValue::~JsonValue() = default;

class JsonReader {
public:
    // False, with `error` saying where, unless `text` is exactly one value
    // (white space around it allowed).
    static bool Parse(std::string_view text, JsonValue& value, std::string& error) {
        // The reader is local, so `text` only has to outlive this call. Example: "[1,]" fails in
        // Number on ']' with "value expected at 3".
        JsonReader r(text);
        if (!r.Value(value, 0)) {
            error = r.error_ + " at " + std::to_string(r.at_);
            return false;
        }
        r.Blank();
        // Example: "1 2" reads 1, Blank stops at offset 2, and the call fails with "text after the
        // value at 2".
        if (r.at_ != text.size()) {
            error = "text after the value at " + std::to_string(r.at_);
            return false;
        }
        return true;
    }

private:
    explicit JsonReader(std::string_view text) : s_(text) {}

    // Records the reason and returns false, so a caller can write `return Fail(...)`. Callers that
    // only pass on a nested false leave the first reason in place.
    bool Fail(const char* why) {
        error_ = why;
        return false;
    }
    // Skips only the four characters JSON allows as white space.
    void Blank() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    // substr stops at the end of the text, so "tru" at the end fails. In "nullx" the word matches,
    // and the caller then rejects the 'x'.
    bool Word(std::string_view word) {
        if (s_.substr(at_, word.size()) != word) return Fail("bad literal");
        at_ += word.size();
        return true;
    }

    bool Value(JsonValue& v, int depth) {
        // Caps recursion at 65 nested levels, since Object and Array call back into Value with
        // depth + 1.
        if (depth > 64) return Fail("too deep");
        Blank();
        if (at_ >= s_.size()) return Fail("value expected");
        const char c = s_[at_];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v.type = JsonValue::Type::kString;
            return String(v.text);
        }
        if (c == 't' || c == 'f') {
            v.type = JsonValue::Type::kBool;
            v.flag = c == 't';
            return Word(v.flag ? "true" : "false");
        }
        // Leaves `v.type` as it is. Object and Array pass freshly built values, which start as
        // kNull.
        if (c == 'n') return Word("null");
        // Any other first character lands here, and Number reports it as "value expected".
        return Number(v);
    }

    bool Object(JsonValue& v, int depth) {
        v.type = JsonValue::Type::kObject;
        ++at_;
        Blank();
        // An empty object is handled here, before the loop that expects a member. A trailing
        // comma, as in {"a":1,}, reaches '}' where a name is due and fails with "member name
        // expected".
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        for (;;) {
            Blank();
            std::string key;
            if (at_ >= s_.size() || s_[at_] != '"' || !String(key)) return Fail("member name expected");
            Blank();
            // at_ moves past the character even when it is wrong, so the reported position is one
            // past it.
            if (at_ >= s_.size() || s_[at_++] != ':') return Fail("':' expected");
            JsonValue member;
            if (!Value(member, depth + 1)) return false;
            v.members.emplace_back(std::move(key), std::move(member));
            Blank();
            if (at_ >= s_.size()) return Fail("unterminated object");
            if (s_[at_] == '}') return ++at_, true;
            if (s_[at_++] != ',') return Fail("',' or '}' expected");
        }
    }

    bool Array(JsonValue& v, int depth) {
        v.type = JsonValue::Type::kArray;
        ++at_;
        Blank();
        // Same shape as Object. In "[1,]" the ']' after the comma goes to Value and is refused.
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        for (;;) {
            JsonValue item;
            if (!Value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            Blank();
            if (at_ >= s_.size()) return Fail("unterminated array");
            if (s_[at_] == ']') return ++at_, true;
            if (s_[at_++] != ',') return Fail("',' or ']' expected");
        }
    }

    // Reads exactly four hex digits, most significant first: "00e9" gives 0xE9.
    bool Hex4(std::uint32_t& code) {
        if (at_ + 4 > s_.size()) return Fail("short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return Fail("bad \\u escape");
        }
        return true;
    }

    // Example: 0xE9 becomes 0xC3 0xA9, and 0x1F600 becomes four bytes that start with 0xF0.
    static void PutUtf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Called with at_ on the opening quote. Bytes of 0x20 and above are copied as they are, so
    // UTF-8 text in the input comes through unchanged.
    bool String(std::string& out) {
        ++at_;  // the opening quote
        while (at_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // A backslash as the last byte leaves the loop and fails as "unterminated string".
            if (at_ >= s_.size()) break;
            const char e = s_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t code = 0;
                    if (!Hex4(code)) return false;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (s_.substr(at_, 2) != "\\u") return Fail("lone surrogate");
                        at_ += 2;
                        if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return Fail("bad surrogate pair");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return Fail("lone surrogate");
                    }
                    PutUtf8(out, code);
                    break;
                }
                default: return Fail("bad escape");
            }
        }
        return Fail("unterminated string");
    }

    // Checks the JSON number grammar before converting. "-" alone fails, and "1." and "1e" fail
    // too. In "012" only the 0 is taken, and the caller then fails on the 1.
    bool Number(JsonValue& v) {
        const std::size_t start = at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        if (at_ < s_.size() && s_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return Fail("value expected");
        }
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (!digits()) return Fail("digits expected after '.'");
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!digits()) return Fail("digits expected in the exponent");
        }
        v.type = JsonValue::Type::kNumber;
        // Only the checked span is copied into a std::string, because strtod needs a terminated
        // string and s_ is a view.
        v.number = std::strtod(std::string(s_.substr(start, at_ - start)).c_str(), nullptr);
        return true;
    }

    std::string_view s_;
    // Byte offset of the next unread character, and also the position an error reports.
    std::size_t at_ = 0;
    std::string error_;
};

}  // namespace testsupport
