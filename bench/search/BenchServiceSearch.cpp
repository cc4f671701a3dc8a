// The service's keyword search at 100,000 and 1,000,000 companies: the keyword index finds a
// name in time that follows the matches, not the directory (a scan would take ten times as long).
// Prints the times of a rare keyword (the same 25 matches in both) and of a common one.
#include "modes/Search.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {
struct Timing {
    double rareMs = 0;
    double commonMs = 0;
    int64_t rareMatches = 0;
    int64_t commonMatches = 0;
};

// Keeps the fastest run, since interruptions by the machine only add time. The start value is
// larger than any real run, and would be returned as it is for zero runs.
double bestOf(int runs, const std::function<void()>& work)
{
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

Timing measure(const std::string& folder, int64_t companies)
{
    // Old contents go first, otherwise companies left from an earlier run would add to the counts.
    // The folder must exist before the database file is opened in it.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Database db(folder + "/service.db");
    const auto start = std::chrono::steady_clock::now();
    seedDirectory(db, companies);
    // These 25 names carry the rare keyword. The final check expects exactly 25, so the generated
    // names must not contain it.
    for (int i = 0; i < 25; ++i) {
        DirectoryCompany company;
        company.name = "青岛翡翠鸟" + std::to_string(i) + "号工艺品有限公司";
        company.dealBrand = "工艺品";
        company.state = "山东省";
        company.city = "青岛市";
        addDirectoryCompany(db, company);
    }
    const double seedS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Timing t;
    // The lambda stores the count as a side effect; repeated runs overwrite it with the same
    // number.
    t.rareMs = bestOf(5, [&] { t.rareMatches = countKeywordMatches(db, "COMPANY_NAME", "翡翠鸟"); });
    t.commonMs = bestOf(3, [&] { t.commonMatches = countKeywordMatches(db, "COMPANY_NAME", "印刷,包装"); });
    std::printf("  %lld companies (generated in %.1f s): rare keyword %lld matches in %.2f ms; \"印刷,包装\" %lld matches in %.1f ms\n",
        (long long)companies, seedS, (long long)t.rareMatches, t.rareMs, (long long)t.commonMatches, t.commonMs);
    std::fflush(stdout);
    return t;
}
} // namespace

int main(int argc, char** argv)
{
    // A folder given as argument is deleted at the end with everything in it, so it should hold
    // nothing else.
    const std::string base = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "qm-bench-service-search").string();
    std::printf("keyword search of the reference service's directory\n");
    const Timing small = measure(base + "/small", 100000);
    const Timing large = measure(base + "/large", 1000000);
    // The floor avoids dividing by zero. A rare search of 0.10 ms growing to 0.15 ms gives 1.50.
    std::printf("  ratio 1,000,000 / 100,000: rare keyword %.2f (goal <= 2), common keyword %.2f (ten times the matches)\n",
        large.rareMs / std::max(0.001, small.rareMs), large.commonMs / std::max(0.001, small.commonMs));
    std::filesystem::remove_all(base);
    // Only the match counts decide the exit code, not the ratios.
    return small.rareMatches == 25 && large.rareMatches == 25 ? 0 : 1;
}
