// The expression function "median" that every expression parser of the core offers beside
// muparser's own functions: event-spreading causes (evt_spread_case.cpp) and command value
// templates. Despite its name it is a trimmed mean: the mean of the finite arguments without
// the largest and the smallest, or their plain mean when there are only one or two.
#pragma once

namespace mu {
class ParserBase;
}

// Throws mu::ParserError "the depandant variable is invalid." when no argument is finite,
// and "too few arguments for function avg." when there is none at all.
double ExprMedian(const double* args, int count);

// Defines "median" (any number of arguments) on parser.
void DefineMedian(mu::ParserBase& parser);
