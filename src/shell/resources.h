// What the page's commands keep open under a resource id: a file handle, a
// directory watch, an image. The page closes one with
// `plugin:resources|close`; when the page that made them goes (a reload, a
// navigation) the shell closes them all, so nothing it opened outlives it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace vantir::shell {

// A kept resource. Its destructor releases what it holds; it runs when the
// resource is closed, or after the last operation still using it ends.
class Resource {
 public:
  virtual ~Resource() = default;
};

// Thread-safe: commands run on worker threads, the page load on the main one.
class ResourceTable {
 public:
  std::int64_t add(std::shared_ptr<Resource> resource);
  // The resource of that id when it is a T, else null.
  template <class T>
  std::shared_ptr<T> get(std::int64_t rid) const {
    return std::dynamic_pointer_cast<T>(find(rid));
  }
  // False when no resource has that id.
  bool close(std::int64_t rid);
  // Closes every resource; the number closed.
  std::size_t close_all();
  std::size_t size() const;

 private:
  std::shared_ptr<Resource> find(std::int64_t rid) const;

  mutable std::mutex lock_;
  std::map<std::int64_t, std::shared_ptr<Resource>> table_;
  std::int64_t next_ = 1;
};

}  // namespace vantir::shell
