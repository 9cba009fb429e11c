#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fileops/file_system.h"

namespace varnel {

// The files already handled in a run, by identity, so that a file renamed
// earlier is not met again under its new name. Open addressing over a table
// sized once for the run, so adding costs no allocation while the run stays
// within the size it was made for.
class FileIdSet {
 public:
  explicit FileIdSet(std::size_t expected);
  bool Contains(const fileops::FileId& id) const;
  bool empty() const { return count_ == 0; }
  void Insert(const fileops::FileId& id);

 private:
  std::size_t SlotOf(const fileops::FileId& id) const;
  void Grow();

  struct Slot {
    fileops::FileId id;
    bool used = false;
  };
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace varnel
