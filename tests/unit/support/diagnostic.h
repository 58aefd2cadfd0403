// The library's allocation diagnostic as a test reads it: "At line L of file kelvora_program",
// then "Error allocating N bytes: " and the system's error text.
#pragma once

#include <string>

namespace diagnostic {

// Whether `text` is that diagnostic, for N = `bytes` (any number when empty).
inline bool is_allocation(const std::string& text, const std::string& bytes = "") {
  const std::string head = "At line ", file = " of file kelvora_program\nError allocating ",
                    tail = " bytes: ";
  const auto number_at = [&](std::size_t p) {
    const std::size_t q = text.find_first_not_of("0123456789", p);
    return q == std::string::npos || q == p ? std::string::npos : q;
  };
  if (text.compare(0, head.size(), head) != 0) return false;
  std::size_t p = number_at(head.size());
  if (p == std::string::npos || text.compare(p, file.size(), file) != 0) return false;
  const std::size_t q = number_at(p + file.size());
  if (q == std::string::npos) return false;
  if (!bytes.empty() && text.substr(p + file.size(), q - p - file.size()) != bytes) return false;
  return text.compare(q, tail.size(), tail) == 0 && text.size() > q + tail.size();
}

}  // namespace diagnostic
