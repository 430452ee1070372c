// The controllers of a line as the settings file lists them ("1,5,9"): the
// monitor's [SETUP] Slaves, read with a note for each entry it leaves out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace settings {

// Addresses 1..247, each once, in the text's order. A bad entry is left out
// with a note saying which and why; nothing in it stops the rest.
struct AddressList {
    std::vector<std::uint8_t> addresses;
    std::vector<std::string> notes;
};
AddressList ParseAddressList(const std::string& text);
// "1,5,9"
std::string AddressListText(const std::vector<std::uint8_t>& addresses);

}  // namespace settings
