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

// A set of names as they are spelt, out of a listing in handling order: a
// listed name is known by its place in the listing, and the others are kept
// in one buffer, indexed the first time one of them is asked for. In a
// rename pass every file adds a name; a set of strings for them cost a
// twentieth of the pass.
class NamesByPlace {
 public:
  explicit NamesByPlace(const std::vector<std::string>& listing)
      : listing_(listing), listed_(listing.size(), false) {}

  void Add(const std::string& name);
  void AddListed(std::size_t i) { listed_[i] = true; }
  bool Contains(std::string_view name) const;
  // Whether listing[i] is in the set.
  bool ContainsListed(std::size_t i) const { return listed_[i]; }

 private:
  bool ContainsUnlisted(std::string_view name) const;

  const std::vector<std::string>& listing_;
  std::vector<bool> listed_;
  // The names not listed, as spans of `bytes_` until they are indexed, then
  // in `late_`, whose strings stay put.
  std::string bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  mutable std::unordered_set<std::string_view> index_;
  mutable bool indexed_ = false;
  std::deque<std::string> late_;
};

// The names a run gave, as the file system compares them. A listed name's
// turn asks whether it was given, and a holder met on the way does. Where
// names are their own keys they are kept by place; elsewhere their keys go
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
  const fileops::FileSystem& files_;
  const std::vector<std::string>& listing_;
  const bool namesAreKeys_;
  NamesByPlace byPlace_;                  // names are keys
  std::unordered_set<std::string> keys_;  // elsewhere: the keys of every name given
};

}  // namespace varnel
