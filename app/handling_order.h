#pragma once

#include <string>
#include <vector>

namespace varnel {

// The order in which listed names have their turn: byte by byte with ASCII
// letters upper-cased, ties broken by the plain bytes, so that the outcome
// never depends on the order in which the file system lists them.
bool HandledBefore(const std::string& a, const std::string& b);

// Puts names in that order.
void SortInHandlingOrder(std::vector<std::string>& names);

}  // namespace varnel
