// The one table of the updater's sentences, pinned text by text: these are
// the messages the caller shows and stores, byte for byte.
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "tests/updater/support/errors.h"
#include "updater/system/error.h"

namespace updater {
namespace {

// One row of the pinned table: a code and the exact text sentenceOf has to return for it.
struct Sentence {
  ErrorCode code;
  std::string_view text;
};

TEST(ErrorTable, EveryCodeHasExactlyItsSentence) {
  using enum ErrorCode;
  // In these sentences "%s" takes a folder and "%w" a cause, as the ErrorText cases below show;
  // verbatim is just "%w", so its text is the cause alone.
  const Sentence sentences[] = {
      {verbatim, "%w"},

      {badJobFolder, "Некорректная папка установки"},
      {badPlan, "План установки повреждён"},
      {badProcess, "Некорректный процесс приложения"},
      {badApplicationPath, "Некорректная папка приложения"},
      {candidateExists, "Подготовленная версия уже существует; повторите установку"},
      {preparedMissing, "Подготовленная версия отсутствует; запустите подготовку (--prepare) заново"},
      {installRunning, "Уже идёт другая установка этого приложения; дождитесь её окончания"},
      {lockUnavailable, "Не удалось начать установку: %w"},

      {notAuthentic, "Не удалось подтвердить подлинность обновления"},
      {badFormatOrOlder, "Обновление имеет неверный формат или более старую версию"},
      {otherProduct, "Обновление предназначено для другого приложения"},
      {quintarkNeedsMacOS, "Quintark требует macOS"},
      {notForThisComputer, "Выпуск не подходит для этого компьютера"},

      {artifactMissingOrChanged, "Файл обновления отсутствует или изменился"},
      {artifactDigestMismatch, "Проверка файла обновления не пройдена"},
      {badWindowsProgram, "Некорректный файл Windows"},
      {badUpdateArchive, "Некорректный архив обновления"},
      {badDiskImage, "Некорректный образ macOS"},

      {tooManyFiles, "Слишком много файлов в обновлении"},
      {unsafeArchivePath, "Небезопасный путь в обновлении"},
      {updateTooLarge, "Обновление превышает допустимый размер"},
      {brokenArchiveLink, "Повреждённая ссылка в обновлении"},
      {linkLeavesApplication, "Ссылка ведёт за пределы приложения"},
      {badFileType, "Недопустимый тип файла"},
      {archivedSizeChanged, "Размер файла в архиве изменился"},
      {unsafeLinkChain, "Небезопасная цепочка ссылок"},

      {notOurPackage, "Неверный пакет обновления"},
      {unsafeStagedName, "Небезопасный путь"},
      {repeatedFile, "Повтор файла"},
      {stagedLinkChanged, "Ссылка в подготовленном приложении изменена"},
      {stagedFileChanged, "Подготовленный файл изменён"},
      {stagedContentChanged, "Содержимое подготовленной версии изменено"},
      {extraStagedFile, "В подготовленной версии появился посторонний файл"},

      {chooseApplication, "Выберите установленное приложение Morvane"},
      {applicationFolderUnavailable, "Папка приложения недоступна"},
      {otherApplication, "В этой папке находится другое приложение"},
      {versionMismatch, "Версия в образе не совпадает с подписанным выпуском"},
      {signatureInvalid, "Подпись приложения macOS не прошла проверку"},
      {wrongProcessor, "Обновление не подходит для процессора этого Mac"},
      {componentsMissing, "В обновлении отсутствуют компоненты Quintark"},

      {stillRunning, "Приложение ещё работает; закройте его и повторите обновление"},
      {backupExists, "Предыдущая версия с этим именем уже существует"},
      {previousNotSaved, "Не удалось сохранить предыдущую версию: %w"},
      {applicationKeptAt, "Приложение сохранено в %s: %w"},
      {closeNewVersion, "Закройте новую версию; предыдущая сохранена в %s: %w"},
      {previousKeptAt, "Предыдущая версия сохранена в %s: %w"},
      {newVersionNotStarted, "Новая версия не запустилась; восстановлена предыдущая: %w"},
      {restoredNotRestarted,
       "Новая версия не запустилась; восстановлена предыдущая, но не открыта, так как журнал установки не записан: %w"},
      {noConfirmation, "Новая версия не подтвердила запуск за 60 секунд"},
      {wrongConfirmation, "Новая версия вернула неверное подтверждение запуска"},
      {interrupted, "Установка прервана"},
      {journalDamaged, "Журнал установки повреждён"},
      {foldersChanged, "Папки установки изменены; восстановить их нельзя"},
  };
  // Codes already checked, so that a code listed twice in the table fails.
  std::set<ErrorCode> pinned;
  for (const Sentence& sentence : sentences) {
    EXPECT_EQ(sentenceOf(sentence.code), sentence.text);
    // insert reports false in .second when the code is already in the set.
    EXPECT_TRUE(pinned.insert(sentence.code).second) << sentence.text << ": listed twice";
  }
  // Every value that has a sentence is pinned above, so none can change or
  // appear unseen.
  for (int value = 0; value <= 255; ++value) {
    // The sweep covers every value from 0 to 255, so a code in that range that has a sentence but
    // is missing from the table fails.
    const auto code = static_cast<ErrorCode>(value);
    // An empty sentence marks a value with no code, which is skipped.
    if (!sentenceOf(code).empty()) {
      EXPECT_TRUE(pinned.contains(code)) << value << ": " << sentenceOf(code);
    }
  }
}

TEST(ErrorText, PutsTheFolderAndTheCauseInTheirPlaces) {
  // A code with no placeholder gives its sentence alone.
  EXPECT_EQ(testing::coded(ErrorCode::interrupted).text(), "Установка прервана");
  // The cause's text fills "%w" unchanged.
  EXPECT_EQ(wrap(ErrorCode::previousNotSaved, verbatimError("rename a b: Permission denied")).text(),
            "Не удалось сохранить предыдущую версию: rename a b: Permission denied");
  // The expected text shows the folder in "%s" and the inner code's own sentence in "%w".
  EXPECT_EQ(testing::wrapping(ErrorCode::previousKeptAt, ErrorCode::foldersChanged, "/A/.Q.previous-1.app").text(),
            "Предыдущая версия сохранена в /A/.Q.previous-1.app: Папки установки изменены; восстановить их нельзя");
  // With no folder given, only "%w" is filled, here with another coded sentence.
  EXPECT_EQ(testing::wrapping(ErrorCode::newVersionNotStarted, ErrorCode::noConfirmation).text(),
            "Новая версия не запустилась; восстановлена предыдущая: Новая версия не подтвердила запуск за 60 секунд");
  EXPECT_EQ(verbatimError("hdiutil: attach failed").text(), "hdiutil: attach failed");
  // The text is the operation, the path and the system's text for errno, so ENOENT gives "No such
  // file or directory".
  EXPECT_EQ(systemError("rename", "/a", ENOENT).text(), "rename /a: No such file or directory");
}

// What is put in is never read again: a folder or a cause that holds "%s" or
// "%w" comes out as written.
TEST(ErrorText, PlaceholdersInWhatIsPutInStayAsTheyAre) {
  // Filling is done once: "%s" inside the folder and "%w" and "%s" inside the cause are copied as
  // they are, not expanded again.
  EXPECT_EQ(wrapAt(ErrorCode::applicationKeptAt, "/Apps/100%s.app", verbatimError("rename %w: %s")).text(),
            "Приложение сохранено в /Apps/100%s.app: rename %w: %s");
  // A lone '%' and a "%w" in verbatim text come out as written.
  EXPECT_EQ(verbatimError("50% %w").text(), "50% %w");
}

}  // namespace
}  // namespace updater
