// Helpers for the stand-in's own tests: a scratch folder that the environment points at.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace win32::testing {

// Makes a fresh folder and points QMB_WINDIR, QMB_DRIVE_ROOT, QMB_RUNDIR and QMB_REGISTRY into
// it for the life of the object.
class ScratchEnvironment
{
public:
    ScratchEnvironment()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qmb-win32-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        set("QMB_WINDIR", root_ + "/windows");
        set("QMB_DRIVE_ROOT", root_ + "/drives");
        set("QMB_RUNDIR", root_ + "/run");
        set("QMB_REGISTRY", root_ + "/registry.txt");
        std::filesystem::create_directories(root_ + "/windows");
    }
    ~ScratchEnvironment()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    const std::string& root() const { return root_; }
    std::string windows() const { return root_ + "/windows"; }

private:
    static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
    std::string root_;
};

} // namespace win32::testing
