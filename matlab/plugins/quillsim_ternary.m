% QUILLSIM_TERNARY  Simulate the optimal +-1 sender of M bits.
%
%   [STEGO, DISTORTION] = QUILLSIM_TERNARY(COVER, PRICES_PLUS, PRICES_MINUS, M)
%   [STEGO, DISTORTION] = QUILLSIM_TERNARY(COVER, PRICES_PLUS, PRICES_MINUS, M, SEED)
%   [STEGO, DISTORTION, EXPECTED, LAMBDA] = QUILLSIM_TERNARY(...)
%
%   Changes each cover value to x - 1, x + 1 or leaves it, at random with the
%   probabilities of the sender that carries M bits at the least expected distortion
%   (that distortion, EXPECTED, is QUILLBOUND_TERNARY of the prices with the changes that
%   leave the class's range forbidden, from the same search for lambda). No message is
%   hidden: this is what researchers compare real coding with. The draws come from SEED,
%   so the same arguments give the same STEGO in every front end of quill.
%
%   Arguments
%     COVER, PRICES_PLUS, PRICES_MINUS  as for QUILLSET_TERNARY (changes leaving the
%                   class's range are forbidden in the same way).
%     M             the payload in bits, a finite number of 0 or more (not above the
%                   capacity: the sum of log2 of the number of allowed values of each
%                   element).
%     SEED          an integer from 0 to 2^64 - 1. Default 0.
%
%   Results
%     STEGO       the class and shape of COVER.
%     DISTORTION  1 x 1 double, the sum of the prices of the simulated changes.
%     EXPECTED    1 x 1 double, the expected distortion of the sender simulated.
%     LAMBDA      1 x 1 double, its lambda (Inf when M is 0).
%
%   Errors, with their identifiers
%     Too few input parameters (4 or 5 expected)                     quill:tooFewInputs
%     Too many output parameters (at most 4 expected)                quill:tooManyOutputs
%     The cover must be an integer array or a real double array holding integers.
%                                                                    quill:coverClass
%     The cover must not have more than 2147483647 elements.         quill:coverTooLarge
%     The prices must be real double arrays.                         quill:priceClass
%     The prices must have as many elements as the cover.            quill:priceLength
%     The payload must be a real numeric scalar.                     quill:payloadClass
%     The seed must be an integer from 0 to 2^64 - 1.                quill:seed
%     The cover values must be integers from -2^53 to 2^53.          quill:coverValues
%       (double covers)
%     The prices must not be NaN.                                    quill:priceNaN
%     The prices must not be -Inf.                                   quill:priceMinusInf
%     The prices must not be negative.                               quill:priceNegative
%     The payload must be a finite number of at least 0.             quill:payloadValue
%     The message is longer than the capacity of the cover (too many forbidden changes).
%                                                                    quill:overCapacity
%     Not enough memory (N byte array could not be allocated).       quill:outOfMemory
%
%   Example
%     x = uint8(randi([0 255], 128, 128));
%     [plus, minus] = quillhill(x);
%     [y, d, expected] = quillsim_ternary(x, plus, minus, 4000, 1);
%     d / expected   % close to 1
%
%   See also QUILLBOUND_TERNARY, QUILLSET_TERNARY.
