// Runs programs several times and reports their wall time, processor time and peak memory, so the
// benchmark script can set whole command-line runs of ours against other tools in the same run.
//
//   proc_bench [--runs N] GROUP [:: GROUP ...]
//   GROUP:     [--before SHELL-COMMAND] -- PROGRAM [ARGS...]
//
// With several groups the runs take turns (first group, second group, ..., then again), so a
// machine that gets busier half way through slows every contender alike. The --before command of
// a group runs, untimed, ahead of each of its runs, to put a file back the way the timed program
// expects it. Output is one line per group, in order, of key=value pairs:
//   runs=5 wall_median=0.123456 wall_min=0.120000 cpu_median=0.110000 maxrss_kib=34567 failed=0
// A run that exits with a status other than 0 counts as failed, and proc_bench then exits with 1:
// the script must not take a broken run for a fast one.
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct RunResult
{
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long maxRssKib = 0;
    bool ok = false;
};

struct Group
{
    std::string before;
    std::vector<char*> argv; // null-terminated
    std::vector<double> wall;
    std::vector<double> cpu;
    long maxRssKib = 0;
    int failed = 0;
};

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

RunResult runOnce(char* const* argv)
{
    RunResult r;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        // The programs' own output would only disturb the table.
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            close(devNull);
        }
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    const auto t1 = std::chrono::steady_clock::now();
    r.wallSeconds = std::chrono::duration<double>(t1 - t0).count();
    r.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    r.maxRssKib = usage.ru_maxrss; // kilobytes on Linux
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: proc_bench [--runs N] [--before SHELL-COMMAND] -- PROGRAM [ARGS...] [:: ...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    std::vector<Group> groups;
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--runs") == 0) {
        runs = std::atoi(argv[i + 1]);
        i += 2;
    }
    while (i < argc) {
        Group g;
        if (i + 1 < argc && std::strcmp(argv[i], "--before") == 0) {
            g.before = argv[i + 1];
            i += 2;
        }
        if (i >= argc || std::strcmp(argv[i], "--") != 0)
            return usage();
        ++i;
        for (; i < argc && std::strcmp(argv[i], "::") != 0; ++i)
            g.argv.push_back(argv[i]);
        if (g.argv.empty())
            return usage();
        g.argv.push_back(nullptr);
        groups.push_back(std::move(g));
        if (i < argc)
            ++i; // the "::"
    }
    if (groups.empty() || runs < 1)
        return usage();

    for (int run = 0; run < runs; ++run) {
        for (Group& g : groups) {
            if (!g.before.empty() && std::system(g.before.c_str()) != 0) {
                std::fprintf(stderr, "proc_bench: the --before command failed: %s\n", g.before.c_str());
                return 1;
            }
            const RunResult r = runOnce(g.argv.data());
            if (!r.ok)
                ++g.failed;
            g.wall.push_back(r.wallSeconds);
            g.cpu.push_back(r.cpuSeconds);
            g.maxRssKib = std::max(g.maxRssKib, r.maxRssKib);
        }
    }
    bool anyFailed = false;
    for (const Group& g : groups) {
        std::printf("runs=%d wall_median=%.6f wall_min=%.6f cpu_median=%.6f maxrss_kib=%ld failed=%d\n", runs,
                    median(g.wall), *std::min_element(g.wall.begin(), g.wall.end()), median(g.cpu),
                    g.maxRssKib, g.failed);
        anyFailed = anyFailed || g.failed > 0;
    }
    return anyFailed ? 1 : 0;
}
