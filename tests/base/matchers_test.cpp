// The support kit's matchers over Result and Status: a matcher that passed everything would hide
// every fault of the tests that use it.
#include "support/matchers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"
#include "base/result.hpp"

namespace tessaril {
namespace {

using ::testing::DescribeMatcher;
using ::testing::ExplainMatchResult;
using ::testing::Not;
using ::testing::StringMatchResultListener;

template <class M, class V>
std::string explain(const M& matcher, const V& value) {
  StringMatchResultListener listener;
  ExplainMatchResult(matcher, value, &listener);
  return listener.str();
}

TEST(ResultMatchers, TellResultsAndStatusesApartAndSayWhatFailed) {
  const Result<int> value = 7;
  const Result<int> failed = errorf("open %s: %w", "a.jar", Error("no such file or directory"));
  const Status done;
  const Status refused = Error("refused");

  EXPECT_THAT(value, test::IsOk());
  EXPECT_THAT(done, test::IsOk());
  EXPECT_THAT(failed, Not(test::IsOk()));
  EXPECT_THAT(refused, Not(test::IsOk()));
  EXPECT_EQ(explain(test::IsOk(), failed), "fails with \"open a.jar: no such file or directory\"");

  EXPECT_THAT(failed, test::ErrorIs("open a.jar: no such file or directory"));
  EXPECT_THAT(refused, test::ErrorIs("refused"));
  EXPECT_THAT(failed, Not(test::ErrorIs("open a.jar")));
  EXPECT_THAT(value, Not(test::ErrorIs("")));
  EXPECT_THAT(done, Not(test::ErrorIs("")));
  EXPECT_EQ(explain(test::ErrorIs("x"), refused), "fails with \"refused\"");
  EXPECT_EQ(explain(test::ErrorIs("x"), done), "holds no error");
  EXPECT_EQ(DescribeMatcher<Status>(test::ErrorIs("x")), "fails with \"x\"");
  EXPECT_EQ(DescribeMatcher<Status>(test::ErrorIs("x"), true), "does not fail with \"x\"");
}

}  // namespace
}  // namespace tessaril
