// The expansion of a selection by a file transaction (listing, output directories, the
// checks of the output names) over a tree of 100,000 small files in 1,000 directories,
// against `find` over the same tree, plainly (names only: no stat at all) and with
// `-printf %s` (a stat per file, as the listing needs each file's size). The files are not
// transformed. Best of five runs each, on a warm cache; prints both ratios.
//
//   bench_file_listing [directory for the tree]   (default: a temporary directory)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "transactions/CryptographicTransformationTransaction.h"

namespace {

const int TopDirectories = 10;
const int DirectoriesEach = 100;  // 1,000 leaf directories
const int FilesEach = 100;        // 100,000 files
const int Runs = 5;

// Lists and checks like a real transaction, transforming nothing.
class ListingOnly : public CryptographicTransformationTransaction {
public:
    explicit ListingOnly(const QString& output) : CryptographicTransformationTransaction(pin, output) {}
    QString id() const override { return QStringLiteral("listing"); }
    QString message() const override { return QStringLiteral("listing"); }

protected:
    bool transform(const Device*, const FileForCryptographicTransformation&) override { return true; }
    QString outputPath(const FileForCryptographicTransformation& file) const override
    {
        return file.destination + QStringLiteral(".e");
    }
    bool encrypts() const override { return true; }

private:
    static const uchar pin[16];
};
const uchar ListingOnly::pin[16] = {};

bool makeTree(const QString& root)
{
    const QByteArray content("small file\n");
    for (int top = 0; top < TopDirectories; ++top)
        for (int sub = 0; sub < DirectoriesEach; ++sub) {
            const QString directory = QStringLiteral("%1/t%2/d%3").arg(root).arg(top).arg(sub);
            if (!QDir().mkpath(directory))
                return false;
            for (int f = 0; f < FilesEach; ++f) {
                QFile file(QStringLiteral("%1/f%2.txt").arg(directory).arg(f));
                if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                    return false;
            }
        }
    return true;
}

double timeFind(const QString& root, const char* arguments)
{
    const QByteArray command = "find '" + QFile::encodeName(root) + "' " + arguments + " > /dev/null";
    QElapsedTimer clock;
    clock.start();
    if (std::system(command.constData()) != 0)
        return -1;
    return clock.nsecsElapsed() / 1e6;
}

double timeListing(const QString& source, const QString& output, int* files)
{
    QDir(output).removeRecursively();
    ListingOnly transaction(output);
    Path path;
    path.path = source;
    path.recursively = true;
    transaction.addPath(path);
    QElapsedTimer clock;
    clock.start();
    const bool ok = transaction.apply(QSharedPointer<Device>());
    const double ms = clock.nsecsElapsed() / 1e6;
    *files = transaction.fileList().size();
    return ok ? ms : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/listing-XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/listing-XXXXXX"));
    if (!temporary.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory\n");
        return 1;
    }
    const QString source = temporary.filePath(QStringLiteral("tree"));
    const QString output = temporary.filePath(QStringLiteral("out"));
    if (!makeTree(source)) {
        std::fprintf(stderr, "cannot create the tree\n");
        return 1;
    }

    timeFind(source, "-printf '%s\\n'");  // warms the cache
    double find = 1e300;
    double findSizes = 1e300;
    double listing = 1e300;
    int files = 0;
    for (int run = 0; run < Runs; ++run) {
        const double f = timeFind(source, "");
        const double s = timeFind(source, "-printf '%s\\n'");
        const double l = timeListing(source, output, &files);
        if (f < 0 || s < 0 || l < 0) {
            std::fprintf(stderr, "run %d failed\n", run);
            return 1;
        }
        find = std::min(find, f);
        findSizes = std::min(findSizes, s);
        listing = std::min(listing, l);
    }
    std::printf("%d files in %d directories: transaction listing %.1f ms; find %.1f ms (ratio %.2fx); "
                "find -printf %%s %.1f ms (ratio %.2fx)\n",
                files, TopDirectories * DirectoriesEach, listing, find, listing / find, findSizes, listing / findSizes);
    return files == TopDirectories * DirectoriesEach * FilesEach ? 0 : 1;
}
