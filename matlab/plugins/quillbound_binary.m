% QUILLBOUND_BINARY  The expected distortion of the optimal binary sender of M bits.
%
%   D = QUILLBOUND_BINARY(PRICES, M)
%
%   The least expected distortion with which any embedding that flips or keeps each
%   element (as QUILLSET does) can carry M bits at these prices: element i is flipped with
%   probability exp(-L * PRICES(i)) / (1 + exp(-L * PRICES(i))), L chosen so that the
%   binary entropies add up to M bits.
%
%   Arguments
%     PRICES  real double array of the prices of flipping each element (Inf forbids).
%     M       the payload in bits, finite and 0 or more.
%
%   Result
%     D  1 x 1 double.
%
%   Errors, with their identifiers
%     Too few input parameters (2 expected)                          quill:tooFewInputs
%     Too many output parameters (at most 1 expected)                quill:tooManyOutputs
%     The prices must be real double arrays.                         quill:priceClass
%     The prices must not have more than 2147483647 elements.        quill:priceTooLarge
%     The payload must be a real numeric scalar.                     quill:payloadClass
%     The prices must not be NaN.                                    quill:priceNaN
%     The prices must not be -Inf.                                   quill:priceMinusInf
%     The prices must not be negative.                               quill:priceNegative
%     The payload must be a finite number of at least 0.             quill:payloadValue
%     The message is longer than the capacity of the cover (too many forbidden changes).
%                                                                    quill:overCapacity
%     Not enough memory (N byte array could not be allocated).       quill:outOfMemory
%
%   Example
%     quillbound_binary(ones(1000, 1), 500)
%
%   See also QUILLBOUND_TERNARY, QUILLSET.
