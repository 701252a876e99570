/*
 * Catches drag events on the window and on each widget passed to watch() before those widgets see
 * them. A drop of exactly one existing local file becomes a call of the stored callback, with the
 * widget it landed on and the native path.
 */
#include "app/file_drops.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace {

// The one local file a drag carries, or nothing: several files, folders and remote URLs are
// refused.
std::optional<QString> dropped_file(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return std::nullopt;
    const QString path = urls.front().toLocalFile();
    // isFile() is false for folders and for paths that no longer exist, so both are refused.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return QDir::toNativeSeparators(path);
}

} // namespace

FileDrops::FileDrops(QWidget *window, std::function<void(QObject *, const QString &)> use)
    : QObject(window)
    , m_use(std::move(use))
{
    window->setAcceptDrops(true);
    watch(window);
}

void FileDrops::watch(QObject *widget)
{
    widget->installEventFilter(this);
}

bool FileDrops::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so the cast holds for
        // all three types. The same test runs at enter, move and drop, so the cursor shows a
        // refusal before the button is released.
        auto *drop = static_cast<QDropEvent *>(event);
        const auto path = dropped_file(drop->mimeData());
        if (!path) {
            // Text dragged into an entry is the entry's own business.
            if (!drop->mimeData()->hasUrls())
                return false;
            // A refused URL drag is ignored and consumed, so the watched entry cannot paste it as
            // text.
            drop->ignore();
            return true;
        }
        if (event->type() == QEvent::Drop)
            m_use(watched, *path);
        drop->acceptProposedAction();
        return true;
    }
    default:
        return false;
    }
}
