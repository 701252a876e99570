// Jobs on the real ffmpeg whose names or folders would lose data or misname files if ffmpeg
// wrote straight into the output folder.
#include "slicing/job/job_preparation.h"
#include "slicing/job/job_runner.h"
#include "slicing/job/playlist_files.h"
#include "slicing/job/settings_validation.h"
#include "support/test_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace test_support;
using slicer::FormValues;
using slicer::validate_form;
namespace form_messages = slicer::form_messages;

namespace {

// The outcome of one job: whether run_job reported ok, and every log entry left in the shared
// queue once it returned.
struct Run
{
    bool ok = false;
    QStringList log;
};

// Runs prebuilt params on the calling thread with a fresh JobShared, so the log holds only this
// job's entries.
Run run_params(const slicer::JobParams &job)
{
    slicer::JobShared shared;
    Run r;
    r.ok = slicer::run_job(shared, job).ok;
    r.log = shared.log_queue.take_all();
    return r;
}

// A job whose stand-in for ffmpeg runs `steps` in its private folder.
slicer::JobParams child_job(const QString &outdir, const QStringList &steps)
{
    slicer::JobParams job;
    // The program is fake_child(), and each following argument is a step it carries out in order.
    job.cmd = QStringList{fake_child()} + steps;
    job.outdir = outdir;
    // The "c" prefix and "playlist.m3u8" match the names that whole_output writes, so the job
    // recognises the steps' files as its output.
    job.names = slicer::output_names("c", "ts", "playlist.m3u8");
    job.make_m3u8 = true;
    return job;
}

// What a stand-in writes for a whole job of `n` segments.
QStringList whole_output(int n, const QByteArray &data = "new")
{
    QStringList steps;
    QString playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    for (int i = 0; i < n; ++i) {
        // The index is padded to five digits with zeros, so i = 3 gives c_00003.ts.
        const QString name = QString("c_%1.ts").arg(i, 5, 10, QChar('0'));
        steps << "file" << name << QString::fromLatin1(data);
        playlist += "#EXTINF:1,\n" + name + "\n";
    }
    return steps << "file"
                 << "playlist.m3u8" << playlist + "#EXT-X-ENDLIST\n";
}

// Gives the path of the one hidden entry named .slicer-*, or an empty string when there is none or
// more than one. Hidden and System are needed so that dot-names are listed.
QString private_folder_in(const QString &dir)
{
    const QStringList found
        = QDir(dir).entryList({".slicer-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
    return found.size() == 1 ? QDir(dir).filePath(found.front()) : QString();
}

// Like run_params, but the params are built from settings by prepare_job, the same way a job from
// the form is built.
Run run(const slicer::JobSettings &s)
{
    slicer::JobShared shared;
    Run r;
    r.ok = slicer::run_job(shared, slicer::prepare_job(s).params).ok;
    r.log = shared.log_queue.take_all();
    return r;
}

// How many of the lines that end a job the log holds: there is to be one.
int verdicts_in(const QStringList &log)
{
    int n = 0;
    for (const QString &entry : log)
        for (const QString &line : entry.split('\n'))
            for (const char *head : {"完成：", "失败：", "异常：", "任务已停止。"})
                n += line.startsWith(QString::fromUtf8(head));
    return n;
}

QByteArray bytes_of(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, so a missing file compares equal to an
    // empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The duration is compared with clip_seconds, to show that every listed segment was found and
// played.
double duration_of(const QString &path_or_url)
{
    // Any extension is a segment here, as it is to a player; ffmpeg's HLS reader knows a list.
    return playlist_duration(path_or_url,
                             {"-allowed_extensions",
                              "ALL",
                              "-allowed_segment_extensions",
                              "ALL",
                              "-extension_picky",
                              "0"});
}

#ifdef Q_OS_LINUX
// Serves one folder over HTTP, as a web server would for a player: the request path is
// percent-decoded to a file name. ffmpeg takes a local playlist's lines literally, so an
// encoded line can only be checked the way a player reads it.
class FolderServer
{
public:
    explicit FolderServer(QString root)
        : m_root(std::move(root))
    {
        // The address is zeroed, so its port is 0 and the system picks a free one; getsockname
        // reads that port back into addr.
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // If any of these steps fails, m_port stays 0 and no thread starts, so every request to
        // url() fails.
        if (::bind(m_socket, reinterpret_cast<sockaddr *>(&addr), len) != 0
            || ::listen(m_socket, 16) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        // The thread starts only after the socket is listening and m_port is set.
        m_thread = std::thread([this] { serve(); });
    }
    ~FolderServer()
    {
        // serve() checks m_stop at least every 50 ms, so the join waits at most about one poll
        // after the current request.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_socket);
    }
    QString url(const QString &uri) const
    {
        // The uri is inserted as given, so callers pass it already percent-encoded, as a playlist
        // line would be.
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(uri);
    }

private:
    // Serves one request per connection. The request path loses its leading '/' and is decoded by
    // file_name_from_uri, so "GET /a%20b.ts HTTP/1.1" would look for "a b.ts" in m_root.
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_socket, POLLIN, 0};
            // A timeout or error returns to the top of the loop so that m_stop is checked again.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept(m_socket, nullptr, nullptr);
            if (c < 0)
                continue;
            QByteArray request;
            char buf[4096];
            // Reads until the blank line that ends the headers. A closed or failed connection
            // stops the reading early, and the request is parsed from whatever arrived.
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, n);
            }
            const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
            const QString name
                = words.size() > 1 ? slicer::file_name_from_uri(QString::fromUtf8(words[1].mid(1)))
                                   : QString();
            QFile f(QDir(m_root).filePath(name));
            QByteArray reply;
            // Only a non-empty bare name is served, and anything containing '/' gets 404, so a
            // request cannot reach outside m_root.
            if (!name.isEmpty() && !name.contains('/') && f.open(QIODevice::ReadOnly)) {
                const QByteArray body = f.readAll();
                reply = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                        + "\r\nConnection: close\r\n\r\n" + body;
            } else {
                reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            }
            // send may write only part of the reply, so the loop resumes from the offset reached.
            // MSG_NOSIGNAL stops a client that hung up from raising SIGPIPE.
            for (qsizetype sent = 0; sent < reply.size();) {
                const ssize_t n
                    = ::send(c, reply.constData() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::close(c);
        }
    }

    QString m_root;
    int m_socket = -1;
    int m_port = 0;
    // Atomic because the destructor writes it on one thread while serve() reads it on the server
    // thread.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
#endif

// A random-mode segment name must be exactly eight ASCII letters or digits before its extension.
const QRegularExpression token("^[a-zA-Z0-9]{8}$");

} // namespace

// Runs jobs on a real ffmpeg into fresh folders under m_dir. m_clip is made once in initTestCase
// and shared by every slot.
class TestSafeOutput : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_clip;
    // The clip's length; a playlist's total duration must come within 0.15 s of it.
    static constexpr double clip_seconds = 2.0;

    // The default job is copy mode with 1-second segments, .ts files and playlist.m3u8. Each test
    // overrides only the fields it varies.
    slicer::JobSettings settings(const QString &out, const QString &prefix) const
    {
        slicer::JobSettings s{.inp = m_clip,
                              .outdir = out,
                              .sec = 1.0,
                              .ext = "ts",
                              .ffmpeg = ffmpeg_program(),
                              .strict = false,
                              .make_m3u8 = true,
                              .playlist_name = "playlist.m3u8",
                              .prefix = prefix};
        return s;
    }

    QString fresh_dir(const QString &name) const
    {
        // The folder is removed and made again, so each data row and loop pass starts empty even
        // when it reuses the same name.
        const QString path = m_dir.filePath(name);
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = m_dir.filePath("clip.mp4");
        // Keyframes every half second, so copy mode cuts on the second too.
        QVERIFY(make_clip(m_clip, clip_seconds, 12, "64x48"));
    }

    // Every name row becomes two test rows, copy and strict. Each row then runs four jobs, so the
    // mode is split across rows to keep each row short.
    void names_come_out_exactly_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<bool>("strict");
        struct Names
        {
            const char *tag;
            QString prefix;
            QString ext;
            QString playlist;
        };
        const QList<Names> names{
            {"ordinary", "clip", "ts", "playlist.m3u8"},
            {"percent d", "100%dark", "ts", "playlist.m3u8"},
            {"x%d, t%d, p%v", "x%d", "t%d", "p%v.m3u8"},
            {"x%03d, #list", "x%03d", "ts", "#list.m3u8"},
            {"a%v, chinese list", "a%v", "ts", "列表.m3u8"},
            {"50%", "50%", "ts", "playlist.m3u8"},
            {"#1 intro", "#1 intro", "ts", "#list.m3u8"},
            {"file,a", "file,a", "ts", "playlist.m3u8"},
            {"-dash", "-dash", "ts", "-list.m3u8"},
            // The default prefix of a video whose name begins with a space keeps it.
            {"leading space", " lead", "ts", "playlist.m3u8"},
            {"leading ideographic space", QString(QChar(0x3000)) + "lead", "ts", "playlist.m3u8"},
            {"chinese with spaces", "名字 带空格", "ts", "列表.m3u8"},
#ifndef Q_OS_WIN
            // Windows keeps these characters out of file names; the form refuses them there.
            {"a:b", "a:b", "ts", "playlist.m3u8"},
            {"line feed", "a\nb", "ts", "playlist.m3u8"},
#endif
        };
        // A mode a row, so that no row runs more than a few jobs.
        for (const Names &n : names)
            for (const bool strict : {false, true})
                QTest::addRow("%s, %s", n.tag, strict ? "strict" : "copy")
                    << n.prefix << n.ext << n.playlist << strict;
    }
    void names_come_out_exactly()
    {
        // For each row, four jobs run: HLS or plain segments, crossed with named or random names.
        // Each job is checked for the exact file names, for the playlist's entries and for the
        // total duration.
        QFETCH(QString, prefix);
        QFETCH(QString, ext);
        QFETCH(QString, playlist);
        QFETCH(bool, strict);
        for (const bool m3u8 : {true, false})
            for (const bool random : {false, true}) {
                const QString what = QString("%1 %2 %3")
                                         .arg(strict ? "strict" : "copy",
                                              m3u8 ? "hls" : "segments",
                                              random ? "random" : "named");
                const QString out = fresh_dir("names");
                auto s = settings(out, prefix);
                s.ext = ext;
                s.playlist_name = playlist;
                s.strict = strict;
                s.make_m3u8 = m3u8;
                s.random_mode = random;
                const Run r = run(s);
                QVERIFY2(r.ok, qPrintable(what + "\n" + r.log.join('\n')));

                QStringList segments = names_in(out);
                if (m3u8)
                    QVERIFY2(segments.removeAll(playlist) == 1, qPrintable(what));
                // A 2-second clip cut at 1 second must give at least two segments.
                QVERIFY2(segments.size() >= 2, qPrintable(what + ": " + segments.join(", ")));
                for (qsizetype i = 0; i < segments.size(); ++i) {
                    if (random) {
                        QVERIFY2(segments[i].endsWith("." + ext), qPrintable(segments[i]));
                        // chopped removes the extension and its dot: for ext "t%d" it drops four
                        // characters and leaves just the token.
                        QVERIFY2(token.match(segments[i].chopped(ext.size() + 1)).hasMatch(),
                                 qPrintable(what + ": " + segments[i]));
                    } else {
                        // Named segments must be the prefix taken literally. For prefix "x%d" and
                        // i = 1 that is "x%d_00001.ts", with no % expansion.
                        QCOMPARE(segments[i],
                                 prefix + QString("_%1.").arg(i, 5, 10, QChar('0')) + ext);
                    }
                }
                if (!m3u8)
                    continue;

                // The playlist lists exactly these files, each line as a player reads it.
                const QString pl = QDir(out).filePath(playlist);
                // The playlist is read back through a Dir handle. endlist being set shows the
                // playlist was finished.
                const auto parsed = slicer::read_playlist(*slicer::Dir::open(out), playlist);
                QVERIFY(parsed);
                QVERIFY(parsed->endlist);
                QStringList listed;
                bool encoded = false;
                for (const auto &e : parsed->entries) {
                    listed << e.name;
                    // Each line must be exactly the player-facing form of its file name. encoded
                    // records whether any line differs from its name, which decides how the
                    // duration is measured.
                    QCOMPARE(e.uri, slicer::playlist_uri(e.name));
                    encoded |= e.uri != e.name;
                }
                QStringList sorted = listed;
                sorted.sort();
                QCOMPARE(sorted, segments);
                // Random names sort in a different order from play order, so for random jobs only
                // the set of names is compared.
                if (!random)
                    QCOMPARE(listed, segments);

                double seconds = 0;
                // Lines that equal their names can be read from the local file. Encoded lines need
                // FolderServer, which decodes request paths as a player's web server would.
                if (!encoded) {
                    seconds = duration_of(pl);
                } else {
#ifdef Q_OS_LINUX
                    FolderServer server(out);
                    seconds = duration_of(server.url(slicer::playlist_uri(playlist)));
#else
                    continue; // the Windows ffmpeg used for tests has no HTTP
#endif
                }
                // The tolerance is 0.15 s either way around clip_seconds.
                QVERIFY2(qAbs(seconds - clip_seconds) < 0.15,
                         qPrintable(what + ": " + QString::number(seconds)));
            }
    }

    void ordinary_names_keep_the_command_line()
    {
        // With a prefix that needs no special treatment, the last three arguments are the segment
        // pattern and playlist name as they are, e.g. "名字 带空格_%05d.ts".
        auto s = settings(m_dir.path(), "名字 带空格");
        const QStringList cmd = slicer::prepare_job(s).params.cmd;
        QCOMPARE(cmd.mid(cmd.size() - 3),
                 (QStringList{"-hls_segment_filename", "名字 带空格_%05d.ts", "playlist.m3u8"}));
    }

    // Each row names the input so that it clashes with this job's output. ok is whether the job
    // may still succeed.
    void the_input_survives_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("playlist");
        QTest::addColumn<bool>("m3u8");
        QTest::addColumn<bool>("random");
        QTest::addColumn<bool>("ok");
        // With prefix "v", "v_00000.ts" is the job's first segment name.
        QTest::newRow("named like the first segment") << "v_00000.ts"
                                                      << "playlist.m3u8" << false << false << false;
        QTest::newRow("named like the first segment, hls")
            << "v_00000.ts"
            << "playlist.m3u8" << true << false << false;
        // The input is a playlist with the same name as the job's playlist.
        QTest::newRow("the playlist's name") << "in.m3u8"
                                             << "in.m3u8" << true << false << false;
        // Random names leave alone a file that only looks like an earlier segment.
        QTest::newRow("like a later segment, random") << "v_00099.ts"
                                                      << "playlist.m3u8" << true << true << true;
    }
    void the_input_survives()
    {
        QFETCH(QString, input);
        QFETCH(QString, playlist);
        QFETCH(bool, m3u8);
        QFETCH(bool, random);
        QFETCH(bool, ok);
        const QString dir = fresh_dir("input-here");
        const QString inp = QDir(dir).filePath(input);
        // A real video under that name: a TS file, or an HLS playlist with its segments.
        QProcess p;
        p.setWorkingDirectory(dir);
        QStringList args{"-v", "error", "-i", m_clip, "-c", "copy"};
        // A playlist input gets src_ segments, so that only the playlist's own name clashes with
        // the job.
        if (input.endsWith(".m3u8"))
            args << "-f"
                 << "hls"
                 << "-hls_segment_filename"
                 << "src_%03d.ts";
        p.start(ffmpeg_program(), args << input);
        QVERIFY(p.waitForFinished(patience_ms) && p.exitCode() == 0);
        const QByteArray before = bytes_of(inp);
        QVERIFY(!before.isEmpty());

        auto s = settings(dir, "v");
        s.inp = inp;
        s.make_m3u8 = m3u8;
        s.playlist_name = playlist;
        s.random_mode = random;
        // The form refuses whatever is named like this job's output...
        FormValues form{inp, dir, "1", "ts", "v", random, m3u8, playlist, false, s.ffmpeg};
        // The form must report exactly the input-overwritten message for every row, even the
        // random row whose job succeeds.
        QCOMPARE(validate_form(form).error, form_messages::input_overwritten());
        // ...and a job that gets past the form all the same never replaces the input.
        const Run r = run(s);
        QVERIFY2(r.ok == ok, qPrintable(r.log.join('\n')));
        // A refused job must end with the exception head and mention the input file.
        if (!ok)
            QVERIFY2(r.log.back().startsWith("\n异常：") && r.log.back().contains("输入文件"),
                     qPrintable(r.log.back()));
        // The input keeps its bytes, and no .slicer- folder is left beside it.
        QCOMPARE(bytes_of(inp), before);
        QVERIFY(names_in(dir).filter(".slicer-").isEmpty());
    }

    // A prefix or playlist name containing "../" must be refused by the form. Run directly, the
    // job must still fail without writing anything into out or next to it.
    void names_that_leave_the_folder_are_refused_even_past_the_form()
    {
        const QString out = fresh_dir("inside/out");
        for (const auto &[prefix, playlist] :
             {std::pair<QString, QString>{"../esc", "playlist.m3u8"}, {"clip", "../evil.m3u8"}}) {
            auto s = settings(out, prefix);
            s.playlist_name = playlist;
            FormValues form{m_clip, out, "1", "ts", prefix, false, true, playlist, false, s.ffmpeg};
            QVERIFY(!validate_form(form).error.isEmpty());
            const Run r = run(s);
            QVERIFY(!r.ok);
            QVERIFY2(r.log.back().startsWith("\n异常："), qPrintable(r.log.back()));
            // "inside" still holds only "out", so nothing named "esc" or "evil.m3u8" was written
            // beside it.
            QCOMPARE(names_in(m_dir.filePath("inside")), QStringList{"out"});
            QVERIFY(names_in(out).isEmpty());
        }
    }

    void a_failed_move_leaves_every_listed_name_and_no_temporary_folder()
    {
        const QString out = fresh_dir("blocked");
        // An earlier job's playlist and segments, and a folder where a segment has to go.
        const QByteArray earlier = "#EXTM3U\n#EXTINF:1,\nc_00000.ts\n#EXT-X-ENDLIST\n";
        write_file(out, "playlist.m3u8", earlier);
        write_file(out, "c_00000.ts", "earlier");
        // A folder named c_00001.ts stands where the job's second segment must go.
        QVERIFY(QDir().mkpath(QDir(out).filePath("c_00001.ts")));
        // The move of that segment fails, yet the earlier playlist must keep its bytes, every name
        // it lists must still be a file, and no private folder may be left.
        const Run r = run(settings(out, "c"));
        QVERIFY(!r.ok);
        QVERIFY2(r.log.back().startsWith("\n异常：") && r.log.back().contains("c_00001.ts"),
                 qPrintable(r.log.back()));
        QCOMPARE(bytes_of(QDir(out).filePath("playlist.m3u8")), earlier);
        const auto listed = slicer::read_playlist(*slicer::Dir::open(out), "playlist.m3u8");
        QVERIFY(listed);
        for (const auto &e : listed->entries)
            QVERIFY(QFileInfo(QDir(out).filePath(e.name)).isFile());
        QVERIFY(names_in(out).filter(".slicer-").isEmpty());
    }

#ifndef Q_OS_WIN
    // Symbolic links on Windows need rights a user rarely has, and QFile::link makes a .lnk
    // shortcut there, which is a plain file.
    void a_planted_link_is_never_written_through()
    {
        // The job's first segment name is a link to a file outside. The job must fail, naming the
        // link, and neither the file it points at nor the link may change.
        const QString out = fresh_dir("planted");
        const QString victim = write_file(m_dir.filePath("victim"), "precious.txt", "precious");
        QVERIFY(QFile::link(victim, QDir(out).filePath("c_00000.ts")));
        Run r = run(settings(out, "c"));
        QVERIFY(!r.ok);
        QVERIFY2(r.log.back().startsWith("\n异常：") && r.log.back().contains("c_00000.ts"),
                 qPrintable(r.log.back()));
        QCOMPARE(read_file(victim), QString("precious"));
        QVERIFY(QFileInfo(QDir(out).filePath("c_00000.ts")).isSymLink());

        // A link that only looks like an earlier segment is not renamed, nor listed.
        const QString out2 = fresh_dir("planted-random");
        // In random mode, c_00099.ts is not a name this job owns, so the job succeeds and the link
        // is neither renamed nor listed.
        QVERIFY(QFile::link(victim, QDir(out2).filePath("c_00099.ts")));
        auto s = settings(out2, "c");
        s.random_mode = true;
        r = run(s);
        QVERIFY2(r.ok, qPrintable(r.log.join('\n')));
        QVERIFY(QFileInfo(QDir(out2).filePath("c_00099.ts")).isSymLink());
        QVERIFY(!read_file(QDir(out2).filePath("playlist.m3u8")).contains("c_00099"));
        QCOMPARE(read_file(victim), QString("precious"));
    }
#endif

    void a_private_folder_swapped_for_a_link_is_left_alone()
    {
        const QString out = fresh_dir("swapped");
        const QString victim = fresh_dir("victim");
        write_file(victim, "thesis.txt", "thesis");
        write_file(victim, "sub/photo.jpg", "photo");
        // After writing a whole output, swap-cwd is given "moved" and the victim folder. The
        // checks below expect the private folder to end up as a link with the output under
        // "moved", so the job must not follow the link.
        const Run r = run_params(child_job(out,
                                           whole_output(2) << "swap-cwd"
                                                           << "moved" << victim));
        QCOMPARE(read_file(QDir(victim).filePath("thesis.txt")), QString("thesis"));
        QCOMPARE(read_file(QDir(victim).filePath("sub/photo.jpg")), QString("photo"));
        // A "refused" log line means the swap never happened, so the job must finish normally and
        // remove its private folder.
        if (r.log.contains("swap-cwd: refused")) {
            // Windows: nobody may rename the folder while the job holds it.
            QVERIFY2(r.ok, qPrintable(r.log.join('\n')));
            QVERIFY(private_folder_in(out).isEmpty());
            return;
        }
        QVERIFY(!r.ok);
        // The job must fail with an exception about the private folder being moved or replaced.
        QVERIFY2(r.log.back().startsWith("\n异常：临时目录")
                     && r.log.back().contains("被移走或替换"),
                 qPrintable(r.log.join('\n')));
        // Neither the link nor the folder it stood for was touched.
        QVERIFY(QFileInfo(private_folder_in(out)).isSymLink());
        QCOMPARE(names_in(QDir(out).filePath("moved")),
                 (QStringList{".slicer-names", "c_00000.ts", "c_00001.ts", "playlist.m3u8"}));
    }

    void an_output_folder_moved_mid_job_still_gets_its_files()
    {
        const QString out = fresh_dir("to be moved");
        const QString moved = m_dir.filePath("moved away");
        QDir(moved).removeRecursively();
        // move-parent moves the output folder to "moved away" while the job runs. The files must
        // follow it, or stay in out when the move was refused.
        const Run r = run_params(child_job(out, whole_output(2) << "move-parent" << moved));
        QVERIFY2(r.ok, qPrintable(r.log.join('\n')));
        const QString at = r.log.contains("move-parent: refused") ? out : moved;
        QCOMPARE(names_in(at), (QStringList{"c_00000.ts", "c_00001.ts", "playlist.m3u8"}));
        if (at == moved) {
            // The done line must give the folder's new canonical path in native separators and add
            // a note that the folder was moved during the job.
            QVERIFY2(
                r.log.contains("\n完成：切片已保存到 "
                               + QDir::toNativeSeparators(QFileInfo(moved).canonicalFilePath()))
                    && r.log.contains("注意：输出目录在任务进行中被移到了这里。"),
                qPrintable(r.log.join('\n')));
        }
    }

    void an_unfinished_job_leaves_an_earlier_job_whole_data()
    {
        // "fails" ends the child with exit status 1; "stopped" leaves it sleeping until the stop
        // flag is set.
        QTest::addColumn<bool>("stop");
        QTest::newRow("fails") << false;
        QTest::newRow("stopped") << true;
    }
    void an_unfinished_job_leaves_an_earlier_job_whole()
    {
        QFETCH(bool, stop);
        const QString out = fresh_dir("earlier job");
        // The folder already holds a finished earlier job with two segments. The new job writes
        // three segments of its own before it ends unfinished.
        const QByteArray earlier_list
            = "#EXTM3U\n#EXTINF:1,\nc_00000.ts\n#EXTINF:1,\nc_00001.ts\n#EXT-X-ENDLIST\n";
        write_file(out, "c_00000.ts", "earlier");
        write_file(out, "c_00001.ts", "earlier");
        write_file(out, "playlist.m3u8", earlier_list);
        QStringList steps = whole_output(3);
        steps << "say"
              << "written";
        steps << (stop ? QStringList{"sleep"} : QStringList{"exit", "1"});
        slicer::JobShared shared;
        // run_job runs on another thread so that this thread can wait for the "written" line and
        // then set the stop flag.
        auto result = std::async(std::launch::async,
                                 [&] { return slicer::run_job(shared, child_job(out, steps)); });
        // log_until returns the log up to "written", waiting at most patience_ms. By then every
        // file step has run.
        QString log = log_until(shared, "written", patience_ms);
        if (stop)
            shared.stop_flag.set();
        QVERIFY(!result.get());
        // The remaining entries are added so that verdicts_in sees the whole log.
        log += '\n' + shared.log_queue.take_all().join('\n');
        QCOMPARE(read_file(QDir(out).filePath("c_00000.ts")), QString("earlier"));
        QCOMPARE(read_file(QDir(out).filePath("c_00001.ts")), QString("earlier"));
        QCOMPARE(bytes_of(QDir(out).filePath("playlist.m3u8")), earlier_list);
        // The one new segment with a free name is kept, as it would be without an earlier job.
        QCOMPARE(read_file(QDir(out).filePath("c_00002.ts")), QString("new"));
        // The log must count the two new segments whose names clash with existing files.
        QVERIFY2(log.contains("有 2 个新切片与已有文件同名"), qPrintable(log));
        // An unfinished job must end with exactly one verdict line, whether it failed or was
        // stopped.
        QCOMPARE(verdicts_in(log.split('\n')), 1);
        QVERIFY(private_folder_in(out).isEmpty());
    }

#ifdef Q_OS_LINUX
    void a_folder_made_read_only_mid_job_keeps_the_files_for_the_next_job_data()
    {
        // status is the child's exit code. verdict is the head the last log entry must start with.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("verdict");
        // The files that cannot be placed are then the job's failure.
        QTest::newRow("ffmpeg ends well") << 0 << "\n异常：";
        // ffmpeg's failure is the verdict; what was left behind is only told.
        QTest::newRow("ffmpeg fails") << 1 << "\n失败：";
    }
    void a_folder_made_read_only_mid_job_keeps_the_files_for_the_next_job()
    {
        QFETCH(int, status);
        QFETCH(QString, verdict);
        const QString out = fresh_dir(QString("read-only-%1").arg(status));
        // After the job writes its output, the output folder becomes unwritable, so the files
        // cannot be moved out of the private folder. The next job must move them back.
        std::unique_ptr<TmpfsMount> disk;
        QString make_read_only;
        QString make_writable;
        QString where = out;
        // Root can write into a folder whatever its mode, so a 1 MiB tmpfs (1 << 20 bytes) is
        // remounted read-only instead.
        if (::geteuid() == 0) {
            // Root writes into a folder whatever its mode says; a read-only mount stops it.
            disk = std::make_unique<TmpfsMount>(QDir(out).filePath("disk"), 1 << 20);
            if (!disk->mounted())
                QSKIP("cannot mount a tmpfs");
            where = disk->path();
            make_read_only = "mount -o remount,ro '" + where + "'";
            make_writable = "mount -o remount,rw '" + where + "'";
        }
        QStringList steps = whole_output(2);
        if (make_read_only.isEmpty())
            steps << "chmod-parent"
                  << "555";
        else
            steps << "system" << make_read_only;
        steps << "exit" << QString::number(status);
        Run r = run_params(child_job(where, steps));
        // Write access is restored before any check, so that a failing QVERIFY, which returns
        // early, leaves no unwritable folder and the next job can place the files.
        if (make_writable.isEmpty())
            QFile::setPermissions(where, QFile::permissions(where) | QFileDevice::WriteOwner);
        else
            QProcess::execute("sh", {"-c", make_writable});
        QVERIFY(!r.ok);
        const QString log = r.log.join('\n');
        QVERIFY2(r.log.back().startsWith(verdict), qPrintable(log));
        QCOMPARE(verdicts_in(r.log), 1);
        // The log must say where the remaining files were left.
        QVERIFY2(log.contains("其余文件留在"), qPrintable(log));
        // The private folder left in where must still hold the first segment.
        const QString kept = private_folder_in(where);
        QVERIFY(QFileInfo::exists(QDir(kept).filePath("c_00000.ts")));

        // The next job in the folder puts them where they belong before it starts.
        r = run_params(child_job(where, {"exit", "1"}));
        QVERIFY2(r.log.first() == "发现上次中断的任务留下的 2 个切片，已放回输出目录。",
                 qPrintable(r.log.join('\n')));
        QCOMPARE(names_in(where), (QStringList{"c_00000.ts", "c_00001.ts"}));
    }
#endif

    void a_playlist_input_keeps_the_segments_it_plays()
    {
        // The input is an HLS playlist whose v_%05d.ts segments are exactly what this job, with
        // prefix "v", would write.
        const QString dir = fresh_dir("re-slice");
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start(ffmpeg_program(),
                {"-v",
                 "error",
                 "-i",
                 m_clip,
                 "-c",
                 "copy",
                 "-f",
                 "hls",
                 "-hls_time",
                 "1",
                 "-hls_segment_filename",
                 "v_%05d.ts",
                 "old.m3u8"});
        QVERIFY(p.waitForFinished(patience_ms) && p.exitCode() == 0);
        const QByteArray before = bytes_of(QDir(dir).filePath("v_00000.ts"));
        QVERIFY(!before.isEmpty());
        auto s = settings(dir, "v");
        s.inp = QDir(dir).filePath("old.m3u8");
        s.playlist_name = "new.m3u8";
        FormValues form{s.inp, dir, "1", "ts", "v", false, true, "new.m3u8", false, s.ffmpeg};
        // The form must refuse with the message for the input's segments being overwritten.
        QCOMPARE(validate_form(form).error, form_messages::input_segments_overwritten());
        // Past the form, the worker refuses to replace them.
        const Run r = run(s);
        QVERIFY(!r.ok);
        QVERIFY2(r.log.back().startsWith("\n异常：") && r.log.back().contains("输入"),
                 qPrintable(r.log.back()));
        // The first input segment keeps its bytes, and no private folder is left.
        QCOMPARE(bytes_of(QDir(dir).filePath("v_00000.ts")), before);
        QVERIFY(private_folder_in(dir).isEmpty());
    }

#ifdef Q_OS_LINUX
    void a_full_disk_fails_and_keeps_the_earlier_playlist_data()
    {
        // Rows cover HLS with named and with random segments, and plain segments without a
        // playlist.
        QTest::addColumn<bool>("m3u8");
        QTest::addColumn<bool>("random");
        QTest::newRow("hls") << true << false;
        QTest::newRow("hls random") << true << true;
        QTest::newRow("segments") << false << false;
    }
    void a_full_disk_fails_and_keeps_the_earlier_playlist()
    {
        QFETCH(bool, m3u8);
        QFETCH(bool, random);
        // The tmpfs holds only 48 KiB (49152 bytes), and the 4-second 320x240 clip is made larger
        // than that.
        TmpfsMount disk(m_dir.filePath("disk"), 48 * 1024);
        if (!disk.mounted())
            QSKIP("mounting a small tmpfs needs root");
        const QByteArray earlier = "#EXTM3U\n#EXTINF:1,\nold_00000.ts\n#EXT-X-ENDLIST\n";
        write_file(disk.path(), "playlist.m3u8", earlier);
        write_file(disk.path(), "old_00000.ts", "old");
        // A larger clip than the disk holds.
        const QString big = m_dir.filePath("big.mp4");
        // The big clip is made only once and reused by the later rows.
        if (!QFile::exists(big))
            QVERIFY(make_clip(big, 4.0, 25, "320x240"));
        auto s = settings(disk.path(), "c");
        s.inp = big;
        s.strict = true;
        s.make_m3u8 = m3u8;
        s.random_mode = random;
        const Run r = run(s);
        QVERIFY(!r.ok);
        // Running out of space may show up as ffmpeg's failure or as the job's exception, so
        // either head is accepted.
        QVERIFY2(r.log.join('\n').contains("\n失败：") || r.log.join('\n').contains("\n异常："),
                 qPrintable(r.log.join('\n')));
        QCOMPARE(bytes_of(QDir(disk.path()).filePath("playlist.m3u8")), earlier);
        QCOMPARE(read_file(QDir(disk.path()).filePath("old_00000.ts")), QString("old"));
        // Every name left must not start with "." and must not be empty, so no private folder and
        // no empty segment remains.
        for (const QString &name : names_in(disk.path()))
            QVERIFY2(!name.startsWith(".")
                         && QFileInfo(QDir(disk.path()).filePath(name)).size() > 0,
                     qPrintable(name));
    }
#endif
};

// QTEST_GUILESS_MAIN runs the slots without a GUI application. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestSafeOutput)
#include "test_safe_output.moc"
