/*
 * Builds and releases the handles onto prepared statements.
 */
#include "store/prepared.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <utility>

namespace tarnwick::store {

Prepared::Prepared(SQLite::Statement& kept, bool& in_use) : statement_(&kept), in_use_(&in_use) {
  in_use = true;
}

Prepared::Prepared(std::unique_ptr<SQLite::Statement> own)
    : own_(std::move(own)), statement_(own_.get()) {}

Prepared::~Prepared() {
  // An owned statement needs no reset: own_ destroys it along with the handle.
  if (in_use_ == nullptr) return;
  // tryReset reports failure by return code instead of throwing, so only clearBindings needs the
  // catch.
  statement_->tryReset();
  try {
    statement_->clearBindings();
  } catch (...) {  // NOLINT(bugprone-empty-catch): only fails on a statement already gone
  }
  *in_use_ = false;
}

}  // namespace tarnwick::store
