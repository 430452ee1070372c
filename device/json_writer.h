// One-line JSON objects for scripts: members in the order they were added,
// texts passed through as UTF-8 with everything else escaped.
#pragma once
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace device {

// `text` as a JSON string literal, quotes included. Valid UTF-8 passes
// unchanged; control characters are escaped; a byte that is not part of a
// valid UTF-8 sequence becomes \u00XX, so the output is always valid JSON
// and the byte's value can still be read from it.
std::string JsonQuote(std::string_view text);

class JsonArray;

class JsonObject {
public:
    JsonObject& Text(std::string_view key, std::string_view value);
    JsonObject& Flag(std::string_view key, bool value);
    JsonObject& Null(std::string_view key);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JsonObject& Number(std::string_view key, T value) {
        return Raw(key, std::to_string(value));
    }
    JsonObject& Object(std::string_view key, const JsonObject& value);
    JsonObject& Array(std::string_view key, const JsonArray& value);
    // Appends every member of `other`, in its order.
    JsonObject& Members(const JsonObject& other);

    // The object on one line, without a line end.
    std::string Str() const { return "{" + members_ + "}"; }

private:
    JsonObject& Raw(std::string_view key, const std::string& json);
    std::string members_;
};

class JsonArray {
public:
    JsonArray& Push(const JsonObject& value);
    JsonArray& Push(std::string_view text);
    std::string Str() const { return "[" + items_ + "]"; }

private:
    void Append(const std::string& json);
    std::string items_;
};

}  // namespace device
