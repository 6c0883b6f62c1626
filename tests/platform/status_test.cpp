// Status: ok, or an error that keeps its errno and says what failed.
#include <cerrno>
#include <gtest/gtest.h>

#include "platform/status.h"

namespace zavik::testing {
namespace {

using platform::Status;

TEST(Status, OkAndErrors) {
  EXPECT_TRUE(Status::ok());
  EXPECT_TRUE(Status());
  EXPECT_EQ(Status::ok().error_number(), 0);
  EXPECT_EQ(Status::ok().message(), "ok");

  Status failed = Status::error(EEXIST, "rename a to b");
  EXPECT_FALSE(failed);
  EXPECT_FALSE(failed.is_ok());
  EXPECT_EQ(failed.error_number(), EEXIST);
  EXPECT_EQ(failed.message(), "rename a to b: File exists");
}

TEST(Status, AnErrorWithoutAnErrnoIsStillAFailure) {
  Status failed = Status::error(0, "short copy");
  EXPECT_FALSE(failed);
  EXPECT_NE(failed.error_number(), 0);
  EXPECT_EQ(failed.message(), "short copy");
}

}  // namespace
}  // namespace zavik::testing
