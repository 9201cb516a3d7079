// What a record offers when it can be handed back for reuse.
#pragma once

namespace brisk::rpcinfo {

class Reusable {
 public:
  virtual ~Reusable() = default;
  // Clears the record and puts it on its free list; it must not be used afterwards.
  virtual void Recycle() = 0;
};

}  // namespace brisk::rpcinfo
