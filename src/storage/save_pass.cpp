#include "storage/save_pass.h"

#include <algorithm>
#include <utility>

SavePass::SavePass(OpenFilesMatch session, qsizetype memos) : session_(std::move(session))
{
    probes_.reserve(static_cast<size_t>(memos));
}

void SavePass::add(const QString& path, const MemoFile& file, bool clean_alone)
{
    session_.next(path);
    const StatusProbe probe = clean_alone ? file.clean_save_probe() : StatusProbe{};
    // Asked for now, copied by probe(): the fetches of many names overlap.
    if (probe.name)
        __builtin_prefetch(probe.name);
    probes_.push_back(probe);
    names_size_ += probe.name ? probe.size + 1 : 0;
}

void SavePass::probe()
{
    // A status call may empty the address cache (page-table isolation):
    // names side by side are found again in a few pages, not one each.
    names_.resize(static_cast<size_t>(names_size_));
    char* next = names_.data();
    for (StatusProbe& probe : probes_) {
        if (!probe.name)
            continue;
        char* const name = next;
        next = std::copy_n(probe.name, probe.size + 1, next);
        probe.name = name;
    }
    ask_statuses(probes_);
}
