/*
 * Holds exactly one of a success value or an error in a variant, built only through success() and
 * failure(); value() and error() return null for the side that is absent.
 */
#pragma once

#include <utility>
#include <variant>

// A success value or an error, as a completion receives it.
template <class Value, class Error>
class Result {
public:
    static Result success(Value value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(Error error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool isSuccess() const { return v_.index() == 0; }
    const Value* value() const { return std::get_if<0>(&v_); }
    const Error* error() const { return std::get_if<1>(&v_); }

private:
    // The index tag picks the variant slot explicitly, so Value and Error may even be the same
    // type without ambiguity.
    template <std::size_t I, class T>
    Result(std::in_place_index_t<I> index, T&& value) : v_(index, std::forward<T>(value)) {}
    std::variant<Value, Error> v_;
};
