#pragma once

#include <SQLiteCpp/Statement.h>

#include <string>
#include <string_view>
#include <utility>

#include "store/store.hpp"

namespace tarnwick::store {

// SQLiteCpp's own savepoint leaves the savepoint open after a rollback; this one always
// releases it, so an outermost savepoint never leaves a transaction behind.
class Savepoint {
 public:
  Savepoint(Store& store, std::string name) : store_(store), name_(std::move(name)) {
    run("SAVEPOINT ");
  }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint() {
    if (released_) return;
    try {
      run("ROLLBACK TO ");
      run("RELEASE ");
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing left to undo with
    }
  }
  void release() {
    run("RELEASE ");
    released_ = true;
  }

 private:
  void run(std::string_view verb) { store_.prepared(std::string(verb) + name_)->exec(); }

  Store& store_;
  std::string name_;
  bool released_ = false;
};

}  // namespace tarnwick::store
