#include "analysiswindow/OpenTexts.h"

#include <cerrno>

namespace {

std::string BaseName(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SystemReason(const TReadError &e)
{
    switch (e.SystemError) {
    case EACCES:
    case EPERM:
        return "読む権限がありません";
    case ENOENT:
        return "ファイルがありません";
    case EIO:
        return "読み込み中にエラーが発生しました (入出力エラー)";
    default:
        return e.Detail.empty() ? "読めません" : "読めません (" + e.Detail + ")";
    }
}

} // namespace

std::string OpenErrorMessage(const TReadError &e)
{
    const std::string file = e.File.empty() ? std::string() : e.File + ": ";
    switch (e.Kind) {
    case TReadErrorKind::None:
        return {};
    case TReadErrorKind::CannotRead:
        return file + SystemReason(e);
    case TReadErrorKind::Directory:
        return file + "フォルダです。ファイルを選んでください";
    case TReadErrorKind::NotRegular:
        return file + "通常のファイルではありません (デバイスやパイプは開けません)";
    case TReadErrorKind::Empty:
        return file + "空のファイルです";
    case TReadErrorKind::Binary:
        return file + "テキストファイルではありません";
    case TReadErrorKind::NotOurs:
        return file + "Zelvixora の記録でも周波数のファイルでもありません";
    case TReadErrorKind::NeedsTau0:
        return file + "時刻のないファイルです。ゲート時間 (0.1 s / 1 s) を指定してください";
    case TReadErrorKind::NotContinuing:
        return file + "一緒に選んだファイルの続きではありません。別々に開いてください";
    case TReadErrorKind::TooLarge:
        return file + "大きすぎてメモリに読み込めません";
    case TReadErrorKind::Cancelled:
        return "読み込みを中止しました";
    case TReadErrorKind::NoChannels:
        return file + "電圧チャンネルのない周波数だけのファイルです";
    }
    return file + "開けません";
}

std::string TooFewPhasePointsMessage(const std::string &file)
{
    return file + ": 位相が 2 点に満たないため、周波数になりません";
}

std::string LineFaultMessage(TLineFault fault, const std::string &detail)
{
    switch (fault) {
    case TLineFault::TooLong:
        return detail.empty() ? "行が長すぎます" : "行が長すぎます (" + detail + " 文字)";
    case TLineFault::NulBytes:
        return "NUL バイトが入っています";
    case TLineFault::NotARecord:
        return "記録の形ではありません";
    case TLineFault::BadTime:
        return (detail.empty() ? std::string("時刻") : detail) + " が UTC 時刻ではありません";
    case TLineFault::BadNumber:
        return (detail.empty() ? std::string("値") : detail) + " が数値ではありません";
    case TLineFault::NoFrequency:
        return "変換されなかった記録です (値がありません)";
    }
    return "読めません";
}

std::string LineSkipsMessage(const TLineSkips &skips, bool nameFile)
{
    if (skips.Count == 0)
        return {};
    const std::string where = nameFile && !skips.FirstFile.empty()
                                  ? BaseName(skips.FirstFile) + " の " + std::to_string(skips.FirstLine) + " 行目"
                                  : std::to_string(skips.FirstLine) + " 行目";
    return std::to_string(skips.Count) + " 行を読み飛ばしました (最初は " + where + ": " +
           LineFaultMessage(skips.FirstFault, skips.FirstDetail) + ")";
}

std::vector<std::string> RecordingNotes(const TRecording &r)
{
    std::vector<std::string> notes;
    if (const std::string skipped = LineSkipsMessage(r.Skipped, r.Files.size() > 1); !skipped.empty())
        notes.push_back(skipped);
    if (r.TornBytes > 0)
        notes.push_back("最後の行は途中までのため読みませんでした (" + std::to_string(r.TornBytes) +
                        " バイト、書き込み中か途中で切れたファイル)");
    if (r.Shrank)
        notes.push_back("読み込み中にファイルが短くなりました。最後まで揃った行だけを読みました");
    if (r.TimesKnown || r.MissingMarked)
        notes.push_back("測定 " + std::to_string(r.Count()) + " 点、スロット " + std::to_string(r.SlotCount) +
                        "、欠測 " + std::to_string(r.Missing) + " 点 (" + std::to_string(r.Gaps()) + " 箇所)");
    else
        notes.push_back("ファイルに時刻がないため、欠測は分かりません (連続した測定として扱います)");
    if (r.Restarts > 0)
        notes.push_back("記録の再開 " + std::to_string(r.Restarts) + " 回");
    return notes;
}

std::string RecordingName(const std::vector<std::string> &files)
{
    if (files.empty())
        return {};
    std::string name = BaseName(files.front());
    if (files.size() > 1)
        name += " ほか " + std::to_string(files.size() - 1) + " ファイル";
    return name;
}
