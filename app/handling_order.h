#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// The order in which listed names have their turn: byte by byte with ASCII
// letters upper-cased, ties broken by the plain bytes, so that the outcome
// never depends on the order in which the file system lists them.
bool HandledBefore(std::string_view a, std::string_view b);

// Puts names in that order.
void SortInHandlingOrder(std::vector<std::string>& names);

// Where `name` stands, byte for byte, in names put in that order;
// sorted.size() when it is not among them.
std::size_t PlaceInHandlingOrder(const std::vector<std::string>& sorted, std::string_view name);

}  // namespace varnel
