// Permission refusals are tested without root's rights, also where the tests run as root (as CI
// does): there the test runs again in a process of its own with nobody's rights, through setpriv.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qx::test {

// Under root: runs the current test again as nobody (from a copy of this executable in a folder
// anyone can reach), expects it to pass, and returns true: the test's outcome is that run's.
// Otherwise returns false, and the test runs here.
inline bool ran_unprivileged() {
    if (::geteuid() != 0) return false;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char pattern[] = "/tmp/qx-unprivileged-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return true;
    }
    const std::filesystem::path dir = pattern;
    const std::string exe = (dir / "test").string();
    std::filesystem::copy_file("/proc/self/exe", exe);
    ::chmod(pattern, 0755);
    ::chmod(exe.c_str(), 0755);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Out of any folder of root's that this test set up.
        if (::chdir("/") != 0) std::_Exit(127);
        ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                "--inh-caps=-all", exe.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test as nobody did not pass (status " << status << ")";
    return true;
}

}  // namespace qx::test
