#include "save_pass.h"

#include <utility>

SavePass::SavePass(OpenFilesMatch session, qsizetype memos) : session_(std::move(session))
{
    probes_.reserve(static_cast<size_t>(memos));
}

void SavePass::add(const QString& path, const MemoFile& file, bool clean_alone)
{
    session_.next(path);
    std::optional<StatusProbe> probe = clean_alone ? file.clean_save_probe() : std::nullopt;
    probes_.push_back(probe ? *std::move(probe) : StatusProbe{});
}

void SavePass::probe()
{
    unchanged_ = statuses_unchanged(probes_);
}
