/*
 * Gathers one status probe per memo as add() steps the session, so probe() can judge the whole
 * batch in one call.
 */
#include "save_pass.h"

#include <utility>

SavePass::SavePass(OpenFilesMatch session, qsizetype memos) : session_(std::move(session))
{
    probes_.reserve(static_cast<size_t>(memos));
}

void SavePass::add(const QString& path, const MemoFile& file, bool clean_alone)
{
    session_.next(path);
    probes_.push_back(clean_alone ? file.clean_save_probe() : StatusProbe{});
}

void SavePass::probe()
{
    unchanged_ = statuses_unchanged(probes_);
}
