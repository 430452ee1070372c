// What the exception box of the program entry says.
#include "shell/application.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ProgramEntry, ExceptionTextIsTheMessageOrNothing) {
    EXPECT_EQ(shell::ExceptionText(std::make_exception_ptr(std::runtime_error("Ошибка чтения"))),
              QStringLiteral("Ошибка чтения"));
    EXPECT_EQ(shell::ExceptionText(std::make_exception_ptr(std::bad_alloc())), QString::fromUtf8(std::bad_alloc().what()));
    // Something that is no std::exception shows as an exception without a message.
    EXPECT_EQ(shell::ExceptionText(std::make_exception_ptr(42)), QString());
    EXPECT_EQ(shell::ExceptionText(nullptr), QString());
}

}  // namespace
