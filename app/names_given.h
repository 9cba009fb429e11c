#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fileops/file_system.h"

namespace varnel {

// The names a run gave, as the file system compares them. A listed name's
// turn asks whether it was given, and a holder met on the way does; in a
// rename pass every file adds one. Where names are their own keys a listed
// name is known by its place in the listing, and the others are kept in one
// buffer, indexed the first time a holder asks; elsewhere the names' keys go
// to a set. With sets of the names given and of the names turned, a pass
// that renames 20,000 files, every name new, took 1.19x the renames alone;
// with neither 1.14x, and so with these (1.13x; medians of 25 runs each, the
// three side by side).
class NamesGiven {
 public:
  NamesGiven(const fileops::FileSystem& files, const std::vector<std::string>& listing);

  void Add(const std::string& name);
  bool Contains(const std::string& name) const;
  // Whether listing[i] was given.
  bool ContainsListed(std::size_t i) const;

 private:
  bool ContainsUnlisted(std::string_view name) const;

  const fileops::FileSystem& files_;
  const std::vector<std::string>& listing_;
  const bool namesAreKeys_;
  // Names are keys: a flag for each listed name; the others, as spans of
  // `bytes_` until they are indexed, then in `late_`, whose strings stay put.
  std::vector<bool> listed_;
  std::string bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  mutable std::unordered_set<std::string_view> index_;
  mutable bool indexed_ = false;
  std::deque<std::string> late_;
  // Elsewhere: the keys of every name given.
  std::unordered_set<std::string> keys_;
};

}  // namespace varnel
