// The reading and writing of an address list.
#include "settings/address_list.h"

#include <algorithm>
#include <cctype>

namespace settings {

// Entries are split at each comma, semicolon or space, and empty ones from doubled separators are
// skipped. Running pos up to text.size() inclusive lets the last entry be read. For example, "1,,5
// x;5" gives 1 and 5, a range note for "x" and a duplicate note for the second 5.
AddressList ParseAddressList(const std::string& text) {
    AddressList list;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of(",; ", pos);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(pos, end - pos);
        pos = end + 1;
        if (entry.empty()) continue;
        // Only one to three plain digits reach std::stoi, so it cannot throw. A sign, a letter or
        // a longer entry such as "0248" becomes -1 and gets the range note.
        const bool digits = entry.size() <= 3 && std::all_of(entry.begin(), entry.end(), [](unsigned char c) {
                                return std::isdigit(c) != 0;
                            });
        const int value = digits ? std::stoi(entry) : -1;
        if (value < 1 || value > 247) {
            list.notes.push_back("\"" + entry + "\": не адрес устройства (1..247), пропущен");
            continue;
        }
        const auto address = static_cast<std::uint8_t>(value);
        // The first occurrence of an address is kept. Because "07" and "7" are the same address,
        // the note quotes the entry as it was written.
        if (std::find(list.addresses.begin(), list.addresses.end(), address) != list.addresses.end()) {
            list.notes.push_back("адрес " + entry + " указан дважды");
            continue;
        }
        list.addresses.push_back(address);
    }
    return list;
}

std::string AddressListText(const std::vector<std::uint8_t>& addresses) {
    std::string text;
    for (const std::uint8_t a : addresses) {
        if (!text.empty()) text += ',';
        text += std::to_string(a);
    }
    return text;
}

}  // namespace settings
