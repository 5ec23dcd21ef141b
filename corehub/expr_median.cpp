// "median" for the core's expression parsers; see expr_median.h for what it computes.
#include "corehub/expr_median.h"

#include <muParser.h>

#include <cmath>

double ExprMedian(const double* args, int count)
{
    if (count <= 0)
        throw mu::ParserError("too few arguments for function avg.");
    int n = 0;
    double sum = 0;
    double largest = 0;
    double smallest = 0;
    for (int i = 0; i < count; ++i) {
        const double v = args[i];
        if (!std::isfinite(v))
            continue;  // an invalid reading takes no part
        if (n == 0 || v > largest)
            largest = v;
        if (n == 0 || v < smallest)
            smallest = v;
        sum += v;
        ++n;
    }
    if (n == 0)
        throw mu::ParserError("the depandant variable is invalid.");
    if (n <= 2)
        return sum / n;
    return (sum - largest - smallest) / (n - 2);
}

void DefineMedian(mu::ParserBase& parser)
{
    parser.DefineFun("median", static_cast<mu::multfun_type>(ExprMedian), false);
}
