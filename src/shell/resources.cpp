/*
 * Keeps shared resources in a map under numeric ids, with each access under the table's lock.
 * Closing moves entries out under the lock and drops them after it is released, so a slow
 * destructor does not block other threads and one that calls the table does not deadlock.
 */
#include "shell/resources.h"

#include <vector>

namespace vantir::shell {

std::int64_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard guard(lock_);
  // Ids count up from 1 and are not reused, so a stale id cannot reach a newer resource.
  const std::int64_t rid = next_++;
  table_[rid] = std::move(resource);
  return rid;
}

std::shared_ptr<Resource> ResourceTable::find(std::int64_t rid) const {
  std::lock_guard guard(lock_);
  auto it = table_.find(rid);
  return it == table_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::int64_t rid) {
  std::shared_ptr<Resource> closing;
  {
    std::lock_guard guard(lock_);
    auto it = table_.find(rid);
    if (it == table_.end()) return false;
    closing = std::move(it->second);
    table_.erase(it);
  }
  return true;  // released here (outside the lock), or by the last operation using it
}

std::size_t ResourceTable::close_all() {
  std::map<std::int64_t, std::shared_ptr<Resource>> closing;
  {
    std::lock_guard guard(lock_);
    closing.swap(table_);
  }
  return closing.size();
}

std::size_t ResourceTable::size() const {
  std::lock_guard guard(lock_);
  return table_.size();
}

}  // namespace vantir::shell
