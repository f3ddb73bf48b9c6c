// qmb_demo: what a site's installer and its first start do, around the sample recorder client.
//
//   qmb_demo [--keep]
//
// 1. A fresh installation in a folder of its own under the temporary directory: a Windows
//    directory holding QMBDEF.ini, the tools' folder holding QMBPCI.txt, the driver's registry,
//    and a folder for the recordings. Nothing outside it is touched, and two demos at once do not
//    meet.
// 2. Scanvik, the console board tool, registers the boards it finds in QMBAPI.ini (scanvik -r), as
//    the installer runs it once the cards are in.
// 3. The recorder client (qmb_recorder) starts on that installation. It is a process of its own
//    because QMBAPI reads its ini file and brings the virtual PC up when the library loads, as the
//    original DLL did at its attach: the application starts after the installation, as on a PC.
// The folder goes at the end unless --keep or QMB_DEMO_KEEP=1 asks to keep it; the last line says
// which happened, with the command that plays a kept recording.
//
// QMB_MACHINE names the site (default: site.machine beside this source); QMB_CLOCK_RATE the
// process clock's speed (default 2: twenty seconds of the site take about ten).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool keep_requested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--keep") == 0)
            return true;
    const char* env = std::getenv("QMB_DEMO_KEEP");
    return env && std::strcmp(env, "1") == 0;
}

// The installation's folder, removed with the run unless it is kept to be looked at.
class InstallFolder
{
public:
    explicit InstallFolder(bool keep) : keep_(keep)
    {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "qmb_demo.XXXXXX").string();
        if (!ec && mkdtemp(pattern.data()))
            path_ = pattern;
    }
    // The last lines of the run say where the files are, or that they are gone: the client's
    // summary names files that this removes.
    ~InstallFolder()
    {
        if (path_.empty())
            return;
        if (keep_) {
            std::printf("demo: the installation and its recordings are kept in %s\n", path_.c_str());
            if (const fs::path recording = first_recording(); !recording.empty())
                std::printf("demo: to watch a recording: ffplay -f mpeg %s\n", recording.c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (ec)
            std::printf("demo: could not remove %s: %s\n", path_.c_str(), ec.message().c_str());
        else
            std::printf("demo: removed %s with its recordings, pictures and sound; to keep them, run it with "
                        "--keep (./run demo --keep) or QMB_DEMO_KEEP=1\n",
                        path_.c_str());
    }
    InstallFolder(const InstallFolder&) = delete;
    InstallFolder& operator=(const InstallFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    // The client's first recording: the first program stream file of the recordings' folder.
    fs::path first_recording() const
    {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(path_ / "recordings", ec))
            if (e.path().extension() == ".mpg")
                found.push_back(e.path());
        std::sort(found.begin(), found.end());
        return found.empty() ? fs::path() : found.front();
    }

    bool keep_;
    fs::path path_;
};

// The children's environment: ours, with the installation's places and the site.
std::vector<std::string> site_environment(const fs::path& root)
{
    std::vector<std::string> env;
    const char* machine = std::getenv("QMB_MACHINE");
    const char* rate = std::getenv("QMB_CLOCK_RATE");
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "QMB_WINDIR" && name != "QMB_RUNDIR" && name != "QMB_DRIVE_ROOT" &&
            name != "QMB_REGISTRY" && name != "QMB_MACHINE" && name != "QMB_CLOCK_RATE")
            env.push_back(entry);
    }
    env.push_back("QMB_WINDIR=" + (root / "windows").string());
    env.push_back("QMB_RUNDIR=" + (root / "run").string());
    env.push_back("QMB_DRIVE_ROOT=" + (root / "drives").string());
    env.push_back("QMB_REGISTRY=" + (root / "registry.txt").string());
    env.push_back(std::string("QMB_MACHINE=") + (machine && *machine ? machine : QMB_SAMPLE_SITE));
    env.push_back(std::string("QMB_CLOCK_RATE=") + (rate && *rate ? rate : "2"));
    return env;
}

// Runs a program with the installation's environment, its output indented under ours when
// `indent` is set (Scanvik's), else straight to our standard output (the client's). The exit
// status, or -1 when it could not run or was killed.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env, bool indent)
{
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    std::fflush(stdout);
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (indent) {
        if (pipe(out) != 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
    }
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (indent) {
        close(out[1]);
        if (spawned == 0) {
            std::FILE* from = fdopen(out[0], "r");
            char line[512];
            while (from && std::fgets(line, sizeof line, from))
                std::printf("   | %s", line);
            if (from)
                std::fclose(from);
            else
                close(out[0]);
        } else {
            close(out[0]);
        }
    }
    if (spawned != 0) {
        std::printf("demo: cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool install(const fs::path& root)
{
    std::error_code ec;
    for (const char* sub : {"windows", "tools", "run", "drives", "recordings", "review"})
        fs::create_directories(root / sub, ec);
    const fs::path data = QMB_TOOLS_DATA;
    fs::copy_file(data / "QMBDEF.ini", root / "windows" / "QMBDEF.ini", ec);
    if (!ec)
        fs::copy_file(data / "QMBPCI.txt", root / "tools" / "QMBPCI.txt", ec);
    // The site's watermark key goes with the installation, where the recorder reads it.
    if (!ec)
        fs::copy_file(QMB_SAMPLE_KEY, root / "site.key", ec);
    if (ec) {
        std::printf("demo: cannot place the board tools' files: %s\n", ec.message().c_str());
        return false;
    }
    std::printf("   Windows directory %s with QMBDEF.ini; tools' folder with QMBPCI.txt; the site key\n",
                (root / "windows").string().c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const InstallFolder folder(keep_requested(argc, argv));
    if (folder.path().empty()) {
        std::printf("demo: no folder for the installation under the temporary directory\n");
        return 1;
    }
    const fs::path& root = folder.path();
    const std::vector<std::string> env = site_environment(root);
    std::printf("== 1. Installation in %s\n", root.string().c_str());
    if (!install(root))
        return 1;
    std::printf("   scanvik -r registers the boards it finds:\n");
    if (run({QMB_SCANVIK, "-r"}, env, true) != 0) {
        std::printf("demo: scanvik failed\n");
        return 1;
    }
    const int status = run({QMB_RECORDER_CLIENT, root.string()}, env, false);
    std::printf("\ndemo: %s\n", status == 0 ? "done" : "the client FAILED");
    return status == 0 ? 0 : 1;
}
