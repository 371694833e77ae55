#pragma once

#include <memory>

namespace SQLite {
class Statement;
}  // namespace SQLite

namespace tarnwick::store {

// A statement the connection prepared once and keeps for the next use of the same text (see
// Store::prepared). When the handle goes, the statement is reset and its bindings cleared, so
// no read stays open and no bound text is kept.
class Prepared {
 public:
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared();

  SQLite::Statement& operator*() const { return *statement_; }
  SQLite::Statement* operator->() const { return statement_; }

 private:
  friend class Store;
  // A kept statement, marked in use until the handle goes.
  Prepared(SQLite::Statement& kept, bool& in_use);
  // A statement of its own, for a text whose kept statement is in use further up the stack.
  explicit Prepared(std::unique_ptr<SQLite::Statement> own);

  std::unique_ptr<SQLite::Statement> own_;
  SQLite::Statement* statement_;
  bool* in_use_ = nullptr;
};

}  // namespace tarnwick::store
