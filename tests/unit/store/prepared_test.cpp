// Statements the connection keeps between uses.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <string>

#include "store/raw_rows.hpp"
#include "store/store.hpp"
#include "support.hpp"

namespace tarnwick::store {
namespace {

class PreparedStatements : public test_support::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store().db().exec("CREATE TABLE numbers (n INTEGER); INSERT INTO numbers VALUES (1), (2), (3)");
  }
  static constexpr const char* ALL = "SELECT n FROM numbers ORDER BY n";
};

TEST_F(PreparedStatements, ASecondUseOfTheTextIsTheKeptStatement) {
  const SQLite::Statement* first = &*store().prepared(ALL);
  const SQLite::Statement* second = &*store().prepared(ALL);
  EXPECT_EQ(first, second);
  EXPECT_NE(&*store().prepared("SELECT 1"), first);
}

// The same text used again while a use further up is still stepping gets its own statement:
// the outer iteration goes on where it was.
TEST_F(PreparedStatements, NestedUsesOfOneTextStepApart) {
  std::string seen;
  auto outer = store().prepared(ALL);
  while (outer->executeStep()) {
    seen += std::to_string(outer->getColumn(0).getInt()) + ":";
    auto inner = store().prepared(ALL);
    EXPECT_NE(&*inner, &*outer);
    while (inner->executeStep()) seen += std::to_string(inner->getColumn(0).getInt());
    seen += " ";
  }
  EXPECT_EQ(seen, "1:123 2:123 3:123 ");
}

// A use that stops part-way leaves no read open (another connection can commit a write) and
// keeps no bound value (an unbound parameter reads as NULL).
TEST_F(PreparedStatements, AUseEndsResetWithItsBindingsCleared) {
  {
    auto query = store().prepared("SELECT n, ?1 FROM numbers");
    query->bind(1, std::string("secret"));
    ASSERT_TRUE(query->executeStep());
    EXPECT_EQ(query->getColumn(1).getString(), "secret");
  }
  SQLite::Database writer(file().string(), SQLite::OPEN_READWRITE);
  EXPECT_NO_THROW(writer.exec("INSERT INTO numbers VALUES (4)"));
  auto query = store().prepared("SELECT n, ?1 FROM numbers");
  ASSERT_TRUE(query->executeStep());
  EXPECT_TRUE(query->getColumn(1).isNull());
}

// Replacing a store finalizes the old connection's statements before closing it; otherwise
// SQLite would refuse to close it and the connection would leak (LeakSanitizer reports it).
TEST_F(PreparedStatements, AReplacedStoreClosesWithItsKeptStatements) {
  ASSERT_TRUE(store().prepared(ALL)->executeStep());
  const auto other_file = file().parent_path() / "other.db";
  auto other = Store::open_file(other_file);
  ASSERT_TRUE(other);
  store() = std::move(*other);
  EXPECT_EQ(store().path(), other_file);
  SQLite::Database writer(file().string(), SQLite::OPEN_READWRITE);
  EXPECT_NO_THROW(writer.exec("DROP TABLE numbers"));
}

TEST_F(PreparedStatements, TextThatDoesNotPrepareThrows) {
  EXPECT_THROW(store().prepared("SELEC nothing"), SQLite::Exception);
  EXPECT_EQ(store().prepared(ALL)->executeStep(), true);
}

TEST_F(PreparedStatements, RawRowsReadIntegersTextAndNull) {
  store().db().exec(
      "CREATE TABLE cells (n INTEGER, t TEXT); "
      "INSERT INTO cells VALUES (7, 'seven'), (-1, NULL), (2, 'a\nb''c')");
  sql::RawRows rows(store().db(), "SELECT n, t FROM cells ORDER BY rowid");
  std::string seen;
  while (rows.step())
    seen += std::to_string(rows.integer(0)) + "=" + std::string(rows.text(1)) + ";";
  EXPECT_EQ(seen, "7=seven;-1=;2=a\nb'c;");
  EXPECT_FALSE(rows.step());
  EXPECT_THROW(sql::RawRows(store().db(), "SELECT nothing FROM nowhere"), SQLite::Exception);
}

}  // namespace
}  // namespace tarnwick::store
