/*
 * A hash table with linear probing: SlotOf finds either the id's slot or the free one where it
 * belongs, and Contains and Insert both build on it.
 */
#include "app/file_id_set.h"

namespace varnel {
namespace {

std::size_t Hash(const fileops::FileId& id) {
  std::uint64_t h = id.index * 0x9E3779B97F4A7C15ull;
  h ^= (id.volume + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

}  // namespace

FileIdSet::FileIdSet(std::size_t expected) {
  std::size_t size = 64;
  while (size < expected * 2) size *= 2;
  slots_.resize(size);
}

std::size_t FileIdSet::SlotOf(const fileops::FileId& id) const {
  // Works as a mask because the size is always a power of two, 64 doubled.
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Hash(id) & mask;
  while (slots_[i].used && !(slots_[i].id == id)) i = (i + 1) & mask;
  return i;
}

bool FileIdSet::Contains(const fileops::FileId& id) const {
  return slots_[SlotOf(id)].used;
}

void FileIdSet::Insert(const fileops::FileId& id) {
  Slot& slot = slots_[SlotOf(id)];
  if (slot.used) return;
  slot = {id, true};
  // At most half full, so probing always meets a free slot and ends.
  if (++count_ * 2 > slots_.size()) Grow();
}

void FileIdSet::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  count_ = 0;
  for (const Slot& slot : old)
    if (slot.used) Insert(slot.id);
}

}  // namespace varnel
