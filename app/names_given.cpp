#include "app/names_given.h"

#include "app/handling_order.h"

namespace varnel {

void NamesByPlace::Add(const std::string& name) {
  const std::size_t place = PlaceInHandlingOrder(listing_, name);
  if (place < listing_.size()) {
    listed_[place] = true;
  } else if (!indexed_) {
    spans_.emplace_back(bytes_.size(), name.size());
    bytes_ += name;
  } else {
    index_.insert(late_.emplace_back(name));
  }
}

bool NamesByPlace::Contains(std::string_view name) const {
  const std::size_t place = PlaceInHandlingOrder(listing_, name);
  return place < listing_.size() ? listed_[place] : ContainsUnlisted(name);
}

bool NamesByPlace::ContainsUnlisted(std::string_view name) const {
  if (!indexed_) {
    // From here on `bytes_` no longer grows, so the views stay valid.
    index_.reserve(spans_.size());
    for (const auto& [from, size] : spans_)
      index_.insert(std::string_view(bytes_).substr(from, size));
    indexed_ = true;
  }
  return index_.contains(name);
}

NamesGiven::NamesGiven(const fileops::FileSystem& files, const std::vector<std::string>& listing)
    : files_(files), listing_(listing), namesAreKeys_(files.NamesAreKeys()), byPlace_(listing) {
  // Room for the name of every file that moves: growing the set as they came
  // took a twentieth of a pass that renames 20,000 files.
  if (!namesAreKeys_) keys_.reserve(listing.size());
}

void NamesGiven::Add(const std::string& name) {
  if (namesAreKeys_) byPlace_.Add(name);
  else keys_.insert(files_.NameKey(name));
}

bool NamesGiven::Contains(const std::string& name) const {
  return namesAreKeys_ ? byPlace_.Contains(name) : keys_.contains(files_.NameKey(name));
}

bool NamesGiven::ContainsListed(std::size_t i) const {
  return namesAreKeys_ ? byPlace_.ContainsListed(i) : keys_.contains(files_.NameKey(listing_[i]));
}

}  // namespace varnel
