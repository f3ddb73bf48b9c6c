// The main of the project's Google Test programs (qmb_test). Google Test ends a run whose cases
// passed or were skipped with 0, so CTest would show a program that skipped a case for a missing
// tool as passed. Here a run that skipped a case and failed none ends with 77, which CTest reports
// as skipped (SKIP_RETURN_CODE); a failure still ends with Google Test's own status. Under
// --gtest_brief=1, where Google Test counts the skipped cases without naming them, their names
// follow its summary.
#include <cstdio>

#include <gtest/gtest.h>

namespace {

constexpr int skipped_status = 77;

void name_skipped_cases(const testing::UnitTest& run)
{
    for (int s = 0; s < run.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *run.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            if (test.should_run() && test.result()->Skipped())
                std::printf("[  SKIPPED ] %s.%s\n", suite.name(), test.name());
        }
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (status != 0 || run.skipped_test_count() == 0)
        return status;
    if (GTEST_FLAG_GET(brief))
        name_skipped_cases(run);
    return skipped_status;
}
