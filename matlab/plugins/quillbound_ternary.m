% QUILLBOUND_TERNARY  The expected distortion of the optimal +-1 sender of M bits.
%
%   D = QUILLBOUND_TERNARY(PRICES_PLUS, PRICES_MINUS, M)
%
%   The least expected distortion with which any +-1 embedding can carry M bits at these
%   prices: each element changes by +1 or -1 with probabilities exp(-L * price) / Z, L
%   chosen so that their entropies add up to M bits. A real embedding
%   (QUILLSET_TERNARY) comes close to it from above, the simulator (QUILLSIM_TERNARY)
%   meets it on average; a single run may fall below it.
%
%   Arguments
%     PRICES_PLUS, PRICES_MINUS  real double arrays of the same number of elements: the
%                                prices of the changes to x + 1 and x - 1 (Inf forbids).
%     M                          the payload in bits, finite and 0 or more.
%
%   Result
%     D  1 x 1 double.
%
%   Errors, with their identifiers
%     Too few input parameters (3 expected)                          quill:tooFewInputs
%     Too many output parameters (at most 1 expected)                quill:tooManyOutputs
%     The prices must be real double arrays.                         quill:priceClass
%     The prices must not have more than 2147483647 elements.        quill:priceTooLarge
%     The two price arrays must have the same number of elements.    quill:priceLength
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
%     quillbound_ternary(ones(1000, 1), ones(1000, 1), 500)
%
%   See also QUILLBOUND_BINARY, QUILLSIM_TERNARY, QUILLSET_TERNARY.
