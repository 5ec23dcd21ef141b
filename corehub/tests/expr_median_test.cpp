// "median" as the core's expression parsers evaluate it.
#include <gtest/gtest.h>
#include <muParser.h>

#include <string>

#include "corehub/expr_median.h"

namespace {

double Eval(const std::string& expr)
{
    mu::Parser parser;
    DefineMedian(parser);
    parser.SetExpr(expr);
    return parser.Eval();
}

TEST(ExprMedian, TrimmedMeanOfTheFiniteArguments)
{
    struct Case {
        const char* expr;
        double expected;
    } cases[] = {
        {"median(1, 2, 3, 10)", 2.5},   // without 1 and 10
        {"median(4)", 4},
        {"median(1, 5)", 3},            // one or two: their mean
        {"median(1, 2, 10, 11, 100)", 23.0 / 3},
        {"median(7, 7, 7)", 7},         // equal extremes drop one value each
        {"median(1, 0/0, 5)", 3},       // a non-finite argument takes no part
        {"median(2, 1/0, -1/0, 4, 6)", 4},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Eval(c.expr), c.expected) << c.expr;
}

TEST(ExprMedian, NoFiniteArgumentIsAnEvaluationError)
{
    try {
        Eval("median(0/0, 1/0)");
        FAIL() << "no error";
    } catch (const mu::Parser::exception_type& e) {
        EXPECT_EQ(e.GetMsg(), "the depandant variable is invalid.");
    }
    const double none[1] = {0};
    EXPECT_THROW(ExprMedian(none, 0), mu::Parser::exception_type);
}

}  // namespace
