// Runs a fuzz target without libFuzzer: every file of the seed directories,
// then a bounded number of random mutations of them (fixed seed).
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Reads the files of the given directories as seeds, passes each unchanged to the linked fuzz
// target, then passes mutated copies with one to eight edits. The constant generator seed makes a
// run repeatable as long as the seeds load in the same order. A target that traps ends the
// process, so the final line is printed only if no input did.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    std::vector<std::string> seeds;
    long rounds = 20000;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (a.rfind("-runs=", 0) == 0)
        {
            // Skips the 6 characters of "-runs=", so "-runs=500" gives 500.
            rounds = std::atol(a.c_str() + 6);
            continue;
        }
        DIR* d = opendir(a.c_str());
        if (!d)
            continue;
        while (dirent* e = readdir(d))
        {
            // Leaves out "." and ".." along with hidden files.
            if (e->d_name[0] == '.')
                continue;
            std::ifstream f(a + "/" + e->d_name, std::ios::binary);
            std::stringstream s;
            s << f.rdbuf();
            seeds.push_back(s.str());
        }
        closedir(d);
    }
    // The mutation loop takes a remainder by the number of seeds, which must not be 0.
    if (seeds.empty())
    {
        std::fprintf(stderr, "no seeds\n");
        return 1;
    }
    for (const std::string& s : seeds)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    std::mt19937 rng(1234567);
    for (long r = 0; r < rounds; ++r)
    {
        std::string s = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 8);
        // An erase or a cut at position 0 can leave the string empty, and the remainder by its
        // size below would then divide by zero.
        for (int k = 0; k < edits && !s.empty(); ++k)
        {
            std::size_t pos = rng() % s.size();
            switch (rng() % 5)
            {
            case 0:
                s[pos] = static_cast<char>(rng());
                break;
            case 1:
                s.erase(pos, 1 + rng() % 8);
                break;
            case 2:
                // The index runs from 0 to 14 and so reaches the literal's own terminator, which
                // makes a zero byte come up in 2 of 15 draws.
                s.insert(pos, std::string(1 + rng() % 16, "\r\n:;,<>\"@[]% \0"[rng() % 15]));
                break;
            case 3:
                s.insert(pos, s.substr(rng() % s.size(), 1 + rng() % 64));
                break;
            case 4:
                s.resize(pos);
                break;
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    std::printf("%zu seeds, %ld mutations: ok\n", seeds.size(), rounds);
    return 0;
}
