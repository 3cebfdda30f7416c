% QUILLGET_TERNARY  Read the message that QUILLSET_TERNARY hid in integer values.
%
%   MESSAGE = QUILLGET_TERNARY(STEGO, LAYERS)
%   MESSAGE = QUILLGET_TERNARY(STEGO, LAYERS, H, SEED)
%
%   Reads m1 = LAYERS(1) bits from bit plane 1 of STEGO and m2 = LAYERS(2) bits from bit
%   plane 0, both in the order keyed by SEED, with the extractor of QUILLGET. Use the
%   LAYERS, H and SEED of the embedding.
%
%   Arguments
%     STEGO   integer values of any shape and integer class, or a real double array
%             holding integers from -2^53 to 2^53 (read in column order).
%     LAYERS  the two layer sizes [m1 m2] that QUILLSET_TERNARY gave back: two integers,
%             each from 0 to numel(STEGO), of any numeric class.
%     H       submatrix height, 1 to 31 (truncated toward zero). Default 10.
%     SEED    the key of the element order, an integer from 0 to 2^64 - 1 (default 0),
%             or [] for the given order.
%
%   Result
%     MESSAGE  (m1 + m2) x 1 uint8 vector of 0 and 1. Without an output argument
%              QUILLGET_TERNARY does nothing at all: it neither reads its arguments nor
%              reports errors.
%
%   Errors, with their identifiers
%     Too few input parameters (2 to 4 expected)                     quill:tooFewInputs
%     Too many output parameters (at most 1 expected)                quill:tooManyOutputs
%     The stego values must be an integer array or a real double array holding integers.
%                                                                    quill:stegoClass
%     The stego values must not have more than 2147483647 elements.
%                                                                    quill:stegoTooLarge
%     The layer sizes must be two integers.                          quill:layerClass
%     The submatrix height must not be empty.                        quill:heightEmpty
%     The submatrix height must be a finite number.                  quill:heightNotFinite
%     The submatrix height must be a real numeric scalar.            quill:heightClass
%     The seed must be an integer from 0 to 2^64 - 1, or [] for the given order.
%                                                                    quill:seed
%     The layer sizes must be at least 0 and at most the cover length.
%                                                                    quill:layerSizes
%     The stego values must be integers from -2^53 to 2^53.          quill:stegoValues
%       (double values)
%     Submatrix height must not exceed 31.                           quill:heightTooLarge
%     Submatrix height must be at least 1.                           quill:heightTooSmall
%     Cannot generate matrix for this payload. Choose a higher constraint height.
%                                                                    quill:cannotGenerate
%     Not enough memory (N byte array could not be allocated).       quill:outOfMemory
%
%   Example
%     x = int16(round(100 * randn(5000, 1)));
%     message = uint8(rand(1000, 1) < 0.5);
%     [y, ~, layers] = quillset_ternary(x, message, ones(5000, 1), ones(5000, 1), 10, 7);
%     isequal(quillget_ternary(y, layers, 10, 7), message)   % true
%
%   See also QUILLSET_TERNARY.
