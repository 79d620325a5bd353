#include "FileCore/ContentTypes.h"

namespace kestrove::ContentTypes {

QStringList lineage(const QMimeType& type) {
    QStringList names = type.allAncestors();
    names.prepend(type.name());
    return names;
}

bool anyIn(const QStringList& names, const QSet<QString>& set) {
    for (const QString& name : names)
        if (set.contains(name)) return true;
    return false;
}

bool anyStartsWith(const QStringList& names, QLatin1StringView prefix) {
    for (const QString& name : names)
        if (name.startsWith(prefix)) return true;
    return false;
}

const QSet<QString>& archiveTypes() {
    static const QSet<QString> types = {
        QStringLiteral("application/zip"),
        QStringLiteral("application/x-tar"),
        QStringLiteral("application/gzip"),
        QStringLiteral("application/x-gzip"),
        QStringLiteral("application/x-compressed-tar"),
        QStringLiteral("application/x-bzip"),
        QStringLiteral("application/x-bzip2"),
        QStringLiteral("application/x-bzip-compressed-tar"),
        QStringLiteral("application/x-bzip2-compressed-tar"),
        QStringLiteral("application/x-xz"),
        QStringLiteral("application/x-xz-compressed-tar"),
        QStringLiteral("application/x-lzma"),
        QStringLiteral("application/x-lzma-compressed-tar"),
        QStringLiteral("application/x-lzip"),
        QStringLiteral("application/x-lz4"),
        QStringLiteral("application/zstd"),
        QStringLiteral("application/x-zstd-compressed-tar"),
        QStringLiteral("application/x-compress"),
        QStringLiteral("application/x-7z-compressed"),
        QStringLiteral("application/vnd.rar"),
        QStringLiteral("application/x-rar"),
        QStringLiteral("application/x-archive"),
        QStringLiteral("application/x-cpio"),
        QStringLiteral("application/x-apple-diskimage"),
        QStringLiteral("application/x-cd-image"),
        QStringLiteral("application/x-raw-disk-image"),
    };
    return types;
}

const QSet<QString>& sourceCodeTypes() {
    static const QSet<QString> types = {
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-csh"),
        QStringLiteral("application/x-perl"),
        QStringLiteral("application/x-ruby"),
        QStringLiteral("application/x-php"),
        QStringLiteral("application/javascript"),
        QStringLiteral("text/javascript"),
        QStringLiteral("application/x-typescript"),
        QStringLiteral("text/x-python"),
        QStringLiteral("text/x-python3"),
        QStringLiteral("text/x-csrc"),
        QStringLiteral("text/x-chdr"),
        QStringLiteral("text/x-c"),
        QStringLiteral("text/x-c++src"),
        QStringLiteral("text/x-c++hdr"),
        QStringLiteral("text/x-objcsrc"),
        QStringLiteral("text/x-java"),
        QStringLiteral("text/x-go"),
        QStringLiteral("text/rust"),
        QStringLiteral("text/x-rust"),
        QStringLiteral("text/x-kotlin"),
        QStringLiteral("text/x-csharp"),
        QStringLiteral("text/x-swift"),
        QStringLiteral("text/x-scala"),
        QStringLiteral("text/x-haskell"),
        QStringLiteral("text/x-lua"),
        QStringLiteral("text/x-tcl"),
        QStringLiteral("text/x-makefile"),
        QStringLiteral("text/x-cmake"),
        QStringLiteral("text/x-sql"),
        QStringLiteral("application/sql"),
        QStringLiteral("text/css"),
        QStringLiteral("text/x-asm"),
    };
    return types;
}

const QSet<QString>& dataFormatTypes() {
    static const QSet<QString> types = {
        QStringLiteral("application/json"), QStringLiteral("application/xml"),
        QStringLiteral("text/xml"),         QStringLiteral("application/x-yaml"),
        QStringLiteral("application/yaml"), QStringLiteral("text/x-yaml"),
    };
    return types;
}

bool isSourceExtension(const QString& extension) {
    static const QSet<QString> extensions = {
        QStringLiteral("swift"), QStringLiteral("js"),   QStringLiteral("ts"), QStringLiteral("tsx"),
        QStringLiteral("jsx"),   QStringLiteral("py"),   QStringLiteral("rb"), QStringLiteral("go"),
        QStringLiteral("rs"),    QStringLiteral("c"),    QStringLiteral("h"),  QStringLiteral("cpp"),
        QStringLiteral("m"),     QStringLiteral("java"), QStringLiteral("kt"), QStringLiteral("sh")};
    return extensions.contains(extension);
}

} // namespace kestrove::ContentTypes
