#include "app/rename_protocol.h"

namespace varnel {
namespace {

class ByHandle final : public RenameProtocol {
 public:
  KeepFiles Keeps() const override { return {true, fileops::FileSystem::Access::ReadToMove}; }
  bool OpenFilesBlockRenames() const override { return true; }
  bool LooksAtOwnNameFirst(const Room& /*room*/, bool /*claims*/) const override { return true; }
  bool LooksAfterRename() const override { return false; }
};

class ByName final : public RenameProtocol {
 public:
  KeepFiles Keeps() const override { return {}; }
  bool OpenFilesBlockRenames() const override { return false; }
  // Where the new name was free and a file that slipped in can be put back
  // (a rename to a free name only), the look after the rename does instead.
  bool LooksAtOwnNameFirst(const Room& room, bool claims) const override {
    return room.replaces.has_value() || !claims;
  }
  bool LooksAfterRename() const override { return true; }
};

}  // namespace

const RenameProtocol& RenameByHandle() {
  static const ByHandle protocol;
  return protocol;
}

const RenameProtocol& RenameByName() {
  static const ByName protocol;
  return protocol;
}

}  // namespace varnel
